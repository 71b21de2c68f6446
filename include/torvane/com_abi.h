// The COM vocabulary of the driver interface: GUID, HRESULT, HANDLE, IUnknown, IClassFactory.
// On Windows from the SDK; elsewhere minimal definitions with the same layout and vtable order.
#pragma once

#ifdef _WIN32
#include <unknwn.h>
#include <windows.h>
#else
#include <cstdint>
#include <cstring>

#define STDMETHODCALLTYPE

using BOOL = int;
using ULONG = std::uint32_t;
using HANDLE = void*;
using HRESULT = std::int32_t;

// The fields add up to 16 bytes (4 + 2 + 2 + 8) without padding, which lets IsEqualGUID compare
// the raw memory.
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool IsEqualGUID(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

// Failure codes have the top bit set and so are negative as HRESULT; S_FALSE is positive and
// counts as success. Testing for S_OK alone would treat it as a failure.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Callers reach these methods by vtable position, so their order is fixed. A virtual destructor
// would add entries and shift the slots of derived interfaces; an object's lifetime runs through
// AddRef and Release instead.
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

// Its two methods follow the three inherited ones, in slots 3 and 4 counted from 0.
struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid,
                                                     void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;
};
#endif
