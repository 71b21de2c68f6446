// Linux: libtorvane.so loaded by path with dlopen.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "host/class_object.h"
#include "host/driver_module.h"

namespace host {
namespace {

using GetModuleInfoFn = std::int32_t (*)(ModuleInfo*, std::int32_t);
using GetDeviceInfoFn = std::int32_t (*)(std::int32_t, DeviceInfo*, std::int32_t);

// readlink writes no terminator, so the returned length bounds the text. An executable at "/app"
// has its slash at 0 and gives an empty string, which still makes "/libtorvane.so" in the caller.
std::string ExecutableDirectory() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return ".";
    const std::string full(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = full.rfind('/');
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

}  // namespace

struct DriverModule::Impl {
    std::string path;
    std::string method = "dlopen by path, DllGetClassObject";
    void* library = nullptr;
    GetModuleInfoFn getModuleInfo = nullptr;
    GetDeviceInfoFn getDeviceInfo = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadNowFn canUnloadNow = nullptr;

    ~Impl() {
        if (library != nullptr) dlclose(library);
    }

    template <typename Fn>
    Fn Symbol(const char* name) {
        void* symbol = dlsym(library, name);
        if (symbol == nullptr) throw ModuleError{"the module " + path + " lacks " + name};
        return reinterpret_cast<Fn>(symbol);
    }
};

DriverModule::DriverModule(const std::string& explicitPath) : impl_(std::make_unique<Impl>()) {
    impl_->path = explicitPath.empty() ? ExecutableDirectory() + "/libtorvane.so" : explicitPath;
    impl_->library = dlopen(impl_->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (impl_->library == nullptr) {
        const char* reason = dlerror();
        throw ModuleError{"cannot load the module: " + std::string(reason ? reason : impl_->path)};
    }
    impl_->getModuleInfo = impl_->Symbol<GetModuleInfoFn>("GetModuleInfo");
    impl_->getDeviceInfo = impl_->Symbol<GetDeviceInfoFn>("GetDeviceInfo");
    impl_->getClassObject = impl_->Symbol<GetClassObjectFn>("DllGetClassObject");
    impl_->canUnloadNow = impl_->Symbol<CanUnloadNowFn>("DllCanUnloadNow");
}

// Defaulted here because unique_ptr can delete Impl only where the type is complete.
DriverModule::~DriverModule() = default;

const std::string& DriverModule::Path() const { return impl_->path; }
const std::string& DriverModule::Method() const { return impl_->method; }

bool DriverModule::ReadModuleInfo(ModuleInfo& info) const {
    return impl_->getModuleInfo(&info, sizeof(ModuleInfo)) == 1;
}

bool DriverModule::ReadDeviceInfo(int index, DeviceInfo& info) const {
    return impl_->getDeviceInfo(index, &info, sizeof(DeviceInfo)) == 1;
}

DriverRef DriverModule::CreateDriver() const { return CreateThroughFactory(impl_->getClassObject); }

bool DriverModule::CanUnloadNow() const { return impl_->canUnloadNow() == S_OK; }

}  // namespace host
