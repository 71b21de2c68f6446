// Linux: libtorvane.so loaded by path with dlopen.
#include <dlfcn.h>
#include <unistd.h>

#include <vector>

#include "host/loader/class_object.h"
#include "host/loader/driver_module.h"

namespace host {
namespace {

std::string ExecutableDirectory() {
    std::vector<char> path(4096);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (length <= 0) return ".";
    const std::string full(path.data(), static_cast<std::size_t>(length));
    const std::size_t slash = full.rfind('/');
    return slash == std::string::npos ? "." : full.substr(0, slash);
}

// Beside the executable in a build folder; in lib/ beside bin/ once installed.
std::string DefaultModulePath() {
    const std::string directory = ExecutableDirectory();
    const std::string beside = directory + "/libtorvane.so";
    return access(beside.c_str(), F_OK) == 0 ? beside : directory + "/../lib/libtorvane.so.1";
}

}  // namespace

struct DriverModule::Impl {
    void* library = nullptr;

    ~Impl() {
        if (library != nullptr) dlclose(library);
    }
};

DriverModule::DriverModule(const std::string& explicitPath) : impl_(std::make_unique<Impl>()) {
    path_ = explicitPath.empty() ? DefaultModulePath() : explicitPath;
    method_ = "dlopen by path, DllGetClassObject";
    impl_->library = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (impl_->library == nullptr) {
        const char* reason = dlerror();
        throw ModuleError{"cannot load the module: " + std::string(reason ? reason : path_)};
    }
    ResolveEntries("GetModuleInfo", "GetDeviceInfo");
}

DriverModule::~DriverModule() = default;

void DriverModule::ResolveEntries(const char* moduleInfoName, const char* deviceInfoName) {
    auto symbol = [this](const char* name) {
        void* found = dlsym(impl_->library, name);
        if (found == nullptr) throw ModuleError{"the module " + path_ + " lacks " + name};
        return found;
    };
    getModuleInfo_ = reinterpret_cast<GetModuleInfoFn>(symbol(moduleInfoName));
    getDeviceInfo_ = reinterpret_cast<GetDeviceInfoFn>(symbol(deviceInfoName));
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(symbol("DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<CanUnloadNowFn>(symbol("DllCanUnloadNow"));
}

DriverRef DriverModule::CreateDriver() const { return CreateThroughFactory(getClassObject_); }

}  // namespace host
