// COM vocabulary of the module: that of the driver interface, and IDispatch.
// On Windows from the SDK; elsewhere minimal definitions with the same vtable order.
#pragma once

#include "platform/win32_types.h"

#ifdef _WIN32
#include <oaidl.h>
#include <objbase.h>
#include <unknwn.h>
#else
#include "torvane/com_abi.h"

constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);

inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Automation: only the slot order matters here; the argument records stay opaque.
using UINT = unsigned int;
using LCID = DWORD;
using DISPID = LONG;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
struct ITypeInfo;
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;
constexpr DISPID DISPID_UNKNOWN = -1;

struct IDispatch : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count,
                                                    LCID locale, DISPID* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID locale, WORD flags,
                                             DISPPARAMS* params, VARIANT* result,
                                             EXCEPINFO* exception, UINT* argumentError) = 0;
};
#endif
