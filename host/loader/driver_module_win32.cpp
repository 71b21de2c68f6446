// Windows: by ProgID through COM when registered, else Torvane.dll beside the executable.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "host/loader/class_object.h"
#include "host/loader/driver_module.h"
#include "torvane/module_ids.h"

namespace host {
namespace {

std::wstring Widen(const std::string& text) {
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), count);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(count > 0 ? count : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), count, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

std::wstring ExecutableDirectory() {
    std::vector<wchar_t> path(32768);
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    const std::wstring full(path.data(), length);
    const std::size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : full.substr(0, slash);
}

// The InprocServer32 path registered for the class; empty when there is none.
std::wstring RegisteredServerPath(const CLSID& clsid) {
    wchar_t clsidText[40];
    if (StringFromGUID2(clsid, clsidText, 40) == 0) return {};
    const std::wstring keyName = std::wstring(L"CLSID\\") + clsidText + L"\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return {};
    }
    std::vector<wchar_t> value(32768);
    DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG result = RegQueryValueExW(key, nullptr, nullptr, &type,
                                         reinterpret_cast<BYTE*>(value.data()), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
    return std::wstring(value.data());
}

std::string LastErrorText() { return "error " + std::to_string(GetLastError()); }

}  // namespace

struct DriverModule::Impl {
    bool comInitialized = false;
    bool throughCom = false;
    CLSID clsid = CLSID_ModbusRtuDEC;
    HMODULE library = nullptr;

    ~Impl() {
        if (library != nullptr) FreeLibrary(library);
        if (comInitialized) CoUninitialize();
    }

    // The ProgID's class and its registered server, when both are there.
    bool FindRegistration(std::wstring& serverPath) {
        const std::wstring progId = Widen(kProgId);
        if (CLSIDFromProgID(progId.c_str(), &clsid) != S_OK) return false;
        serverPath = RegisteredServerPath(clsid);
        return !serverPath.empty();
    }
};

DriverModule::DriverModule(const std::string& explicitPath) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.comInitialized = SUCCEEDED(CoInitialize(nullptr));
    std::wstring path;
    if (explicitPath.empty() && m.FindRegistration(path)) {
        m.throughCom = true;
        method_ = std::string("COM, ProgID ") + kProgId + " (CLSIDFromProgID, CoCreateInstance)";
    } else {
        path =
            explicitPath.empty() ? ExecutableDirectory() + L"\\Torvane.dll" : Widen(explicitPath);
        method_ = "LoadLibrary, DllGetClassObject";
    }
    path_ = Narrow(path);
    // The descriptor exports are read from the same file that COM loads.
    m.library = LoadLibraryW(path.c_str());
    if (m.library == nullptr) {
        const std::string reason = LastErrorText();
        throw ModuleError{"cannot load the module " + path_ + " (" + reason + ")" +
                          (explicitPath.empty()
                               ? std::string("; ") + kProgId + " is not registered either"
                               : std::string())};
    }
    ResolveEntries("_GetModuleInfo@8", "_GetDeviceInfo@12");
}

DriverModule::~DriverModule() = default;

void DriverModule::ResolveEntries(const char* moduleInfoName, const char* deviceInfoName) {
    auto symbol = [this](const char* name) {
        FARPROC found = GetProcAddress(impl_->library, name);
        if (found == nullptr) throw ModuleError{"the module " + path_ + " lacks " + name};
        return reinterpret_cast<void*>(found);
    };
    getModuleInfo_ = reinterpret_cast<GetModuleInfoFn>(symbol(moduleInfoName));
    getDeviceInfo_ = reinterpret_cast<GetDeviceInfoFn>(symbol(deviceInfoName));
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(symbol("DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<CanUnloadNowFn>(symbol("DllCanUnloadNow"));
}

DriverRef DriverModule::CreateDriver() const {
    if (!impl_->throughCom) return CreateThroughFactory(getClassObject_);
    void* object = nullptr;
    const HRESULT result =
        CoCreateInstance(impl_->clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    if (result != S_OK || object == nullptr) {
        throw ModuleError{"CoCreateInstance of " + std::string(kProgId) + " failed (" +
                          HresultText(result) + ")"};
    }
    return QueryDriver(static_cast<IUnknown*>(object));
}

}  // namespace host
