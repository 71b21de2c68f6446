#include "module/modbus_rtu_dec.h"

#include <cstddef>
#include <memory>
#include <new>

#include "module/module_lock.h"
#include "torvane/module_ids.h"

CModbusRtuDEC* CModbusRtuDEC::Create() {
    try {
        return new CModbusRtuDEC;
    } catch (const std::bad_alloc&) {
        // Whatever was built is gone again; no exception crosses into the host.
        return nullptr;
    }
}

// Driver first (member), then its port, portDisabled 0, and as the last step one module lock.
// The automation part needs no enabling: the object answers IDispatch from the start.
CModbusRtuDEC::CModbusRtuDEC() {
    driver.port = std::make_unique<SerialPort>(SystemCommApi());
    driver.portDisabled = 0;
    LockModule();
}

// The lock goes first; the driver, and with it the port, follows as a member.
CModbusRtuDEC::~CModbusRtuDEC() { UnlockModule(); }

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IModbusRtuDEC) {
        *object = static_cast<IModbusRtuDEC*>(this);
    } else if (riid == IID_IDeviceDriver) {
        *object = static_cast<IDeviceDriver*>(&driver);
    } else if (riid == IID_ITorvaneDiagnostics || riid == IID_ITorvaneDiagnostics2) {
        *object = static_cast<ITorvaneDiagnostics2*>(&diagnostics);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CModbusRtuDEC::AddRef() { return references.fetch_add(1) + 1; }

ULONG STDMETHODCALLTYPE CModbusRtuDEC::Release() {
    const ULONG remaining = references.fetch_sub(1) - 1;
    if (remaining == 0) delete this;
    return remaining;
}

// No type information is published through the object itself.
HRESULT STDMETHODCALLTYPE CModbusRtuDEC::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    return DISP_E_BADINDEX;
}

// The automation interface has no members, so no name is known.
HRESULT STDMETHODCALLTYPE CModbusRtuDEC::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID,
                                                       DISPID* ids) {
    if (count != 0 && ids == nullptr) return E_POINTER;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT STDMETHODCALLTYPE CModbusRtuDEC::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                                EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
}

CModbusRtuDEC::XDriver::~XDriver() = default;

// g++ gives the real offset of a member of a class without virtual bases; offsetof on a
// class that is not standard-layout is only conditionally supported, hence the pragma.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
std::uint32_t STDMETHODCALLTYPE CModbusRtuDEC::XDriver::OwnerOffset() {
    constexpr std::size_t offset = offsetof(CModbusRtuDEC, driver);
#if defined(_WIN32) && !defined(_WIN64)
    static_assert(offset == 32, "the driver sits at byte 32 of CModbusRtuDEC");
#endif
    return static_cast<std::uint32_t>(offset);
}
#pragma GCC diagnostic pop
