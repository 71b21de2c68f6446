// Torvane.dll as a host meets it under Wine: its exports (the module cases through
// GetProcAddress), the registry entries that regsvr32 wrote, creation by ProgID through COM,
// the type library and the version resource. TORVANE_DLL holds the DLL's Windows path.
// Cases named SelfRegistration.* run once the server is unregistered again.
#include <windows.h>
// The OLE headers below build on windows.h.
#include <gtest/gtest.h>
#include <oleauto.h>
#include <olectl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/module/module_entries.h"
#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"
#include "torvane/module_ids.h"

namespace {

// An unset variable gives an empty string, which main turns into an early exit; building a
// std::string from the null pointer would be undefined.
std::string DllPath() {
    const char* path = std::getenv("TORVANE_DLL");
    return path != nullptr ? path : "";
}

// Widens char by char with no code page conversion, so it holds for ASCII text such as the ProgID
// and a plain path.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The module, loaded for the whole run so that COM's loads and ours share one instance.
HMODULE Module() {
    // Loaded at the first call and never freed. A failed load is kept as null too, and main ends
    // the run on it before any test starts.
    static const HMODULE module = LoadLibraryA(DllPath().c_str());
    return module;
}

// Function is the full pointer type, calling convention included, because GetProcAddress knows
// only the name. A module that did not load and a name that is not exported both give null, so
// callers check before calling.
template <typename Function>
Function Export(const char* name) {
    return Module() == nullptr ? nullptr
                               : reinterpret_cast<Function>(
                                     reinterpret_cast<void*>(GetProcAddress(Module(), name)));
}

// The default value (valueName nullptr) or a named value of a key under HKEY_CLASSES_ROOT.
struct RegistryValue {
    // Tells a missing value from one that is present but empty; text is empty in both cases.
    bool found = false;
    std::string text;
};

// Only REG_SZ values count: the flag makes RegGetValueA refuse other types and guarantees the
// terminator that the assignment to text relies on. A value too long for the buffer also reads as
// not found.
RegistryValue ReadClassesValue(const std::string& key, const char* valueName) {
    char buffer[1024];
    DWORD size = sizeof(buffer);
    RegistryValue value;
    if (RegGetValueA(HKEY_CLASSES_ROOT, key.c_str(), valueName, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) == ERROR_SUCCESS) {
        value.found = true;
        value.text = buffer;
    }
    return value;
}

std::string GuidText(const GUID& guid) {
    // The text form with braces takes 38 characters plus the terminator, so 40 is enough. It holds
    // only hex digits, hyphens and braces, so narrowing it below loses nothing.
    wchar_t wide[40];
    StringFromGUID2(guid, wide, 40);
    return std::string(wide, wide + wcslen(wide));
}

const std::string kClsidKey = "CLSID\\" + GuidText(CLSID_ModbusRtuDEC);

// ProgID and CLSID must lead to each other: the first check goes from name to class, the second
// from class back to name.
TEST(Registration, WroteTheInprocServerEntries) {
    EXPECT_EQ(ReadClassesValue(std::string(kProgId) + "\\CLSID", nullptr).text,
              GuidText(CLSID_ModbusRtuDEC));
    EXPECT_EQ(ReadClassesValue(kClsidKey + "\\ProgID", nullptr).text, kProgId);
    const RegistryValue server = ReadClassesValue(kClsidKey + "\\InprocServer32", nullptr);
    ASSERT_TRUE(server.found);
    // Windows paths ignore case, so the registered path may differ from TORVANE_DLL in case alone.
    // The -1 lengths mean that both strings end at their terminator.
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, server.text.c_str(), -1,
                             DllPath().c_str(), -1),
              CSTR_EQUAL)
        << server.text;
    // Apartment matches the single-threaded apartment that main enters, so COM hands out the
    // object itself and not a proxy. The reference counts checked in ComRuntime depend on that.
    EXPECT_EQ(ReadClassesValue(kClsidKey + "\\InprocServer32", "ThreadingModel").text, "Apartment");
}

// Follows one object from creation to its last release. The counts are exact, so an extra or
// missing Release on any path through this test changes a later expectation.
TEST(ComRuntime, CreatesTheDriverByProgId) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(Wide(kProgId).c_str(), &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_ModbusRtuDEC);
    IDeviceDriver* driver = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceDriver,
                               reinterpret_cast<void**>(&driver)),
              S_OK);
    ASSERT_NE(driver, nullptr);

    // The count is asserted before the table is indexed, since table[3] exists only when there are
    // four areas. The test reads the table through the driver's pointer and does not free it.
    AreaDescriptor* table = nullptr;
    std::int16_t count = 0;
    driver->GetRegisterAreas(&table, &count);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(table[0].prefix, "0x");
    EXPECT_STREQ(table[3].prefix, "4x");
    ITorvaneDiagnostics* diagnostics = nullptr;
    ASSERT_EQ(
        driver->QueryInterface(IID_ITorvaneDiagnostics, reinterpret_cast<void**>(&diagnostics)),
        S_OK);
    // Starts at -1 so that the 0 below proves the call wrote it. A null array with size 0 is a
    // valid way to ask for the count alone.
    std::int32_t stations = -1;
    EXPECT_EQ(diagnostics->GetStations(nullptr, 0, &stations), S_OK);
    EXPECT_EQ(stations, 0);
    // Both interfaces share one count: creation made it 1, QueryInterface 2, and this release
    // brings it back to 1.
    EXPECT_EQ(diagnostics->Release(), 1u);

    // COM loaded the same module that Module() holds, so its unload answer is ours to ask.
    const auto canUnload = Export<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow");
    ASSERT_NE(canUnload, nullptr);
    // The count goes 1 to 2 here, to 3 with the QueryInterface below, then back to 2 and 1. One
    // reference is left when the module is first asked whether it can unload.
    EXPECT_EQ(driver->AddRef(), 2u);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(driver->Release(), 1u);
    // S_FALSE while the object lives; the release that reaches 0 must turn the answer to S_OK.
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(driver->Release(), 0u);
    EXPECT_EQ(canUnload(), S_OK);
    CoFreeUnusedLibraries();  // COM may drop its load now; ours keeps the module mapped
    EXPECT_EQ(canUnload(), S_OK);
}

TEST(TypeLibrary, DescribesTheCoclassAndItsDispinterface) {
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library from the DLL's resources without registering it, so the test
    // leaves the registry as it was.
    ASSERT_EQ(LoadTypeLibEx(Wide(DllPath()).c_str(), REGKIND_NONE, &library), S_OK);
    TLIBATTR* libraryAttributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&libraryAttributes), S_OK);
    EXPECT_TRUE(libraryAttributes->guid == LIBID_Torvane);
    EXPECT_EQ(libraryAttributes->wMajorVerNum, 1);
    EXPECT_EQ(libraryAttributes->wMinorVerNum, 0);
    EXPECT_EQ(libraryAttributes->syskind, SYS_WIN32);
    // Attribute blocks belong to the object that gave them and go back to it before it is
    // released. The TYPEATTR, FUNCDESC and VARDESC blocks below follow the same rule.
    library->ReleaseTLibAttr(libraryAttributes);
    // The coclass, its dispinterface, and the two diagnostics interfaces with their records and
    // enumerations.
    EXPECT_EQ(library->GetTypeInfoCount(), 10u);

    ITypeInfo* coclass = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_ModbusRtuDEC, &coclass), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FCANCREATE);
    // With a single implemented interface, index 0 below is the only one there is, and it must
    // carry the default flag.
    EXPECT_EQ(attributes->cImplTypes, 1);
    coclass->ReleaseTypeAttr(attributes);
    INT flags = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
    EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);

    HREFTYPE reference = 0;
    // An HREFTYPE has meaning only in the type info that returned it, so each reference is
    // resolved through the same object it was asked from.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &reference), S_OK);
    ITypeInfo* dispinterface = nullptr;
    ASSERT_EQ(coclass->GetRefTypeInfo(reference, &dispinterface), S_OK);
    ASSERT_EQ(dispinterface->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(attributes->guid == IID_IModbusRtuDEC);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    // The dispinterface declares no methods or properties of its own; its identity and its base
    // are what is checked.
    EXPECT_EQ(attributes->cFuncs, 0);
    EXPECT_EQ(attributes->cVars, 0);
    dispinterface->ReleaseTypeAttr(attributes);

    // Its base comes from the imported stdole2.
    ASSERT_EQ(dispinterface->GetRefTypeOfImplType(0, &reference), S_OK);
    ITypeInfo* base = nullptr;
    ASSERT_EQ(dispinterface->GetRefTypeInfo(reference, &base), S_OK);
    ASSERT_EQ(base->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(attributes->guid == IID_IDispatch);
    base->ReleaseTypeAttr(attributes);

    base->Release();
    dispinterface->Release();
    coclass->Release();
    library->Release();
}

// The type information named `name` in the library; null when there is none.
ITypeInfo* TypeNamed(ITypeLib* library, const wchar_t* name) {
    // The caller owns the returned type info and must release it. Names are compared with case,
    // and an entry whose name cannot be read is skipped.
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        BSTR text = nullptr;
        if (library->GetDocumentation(static_cast<INT>(i), &text, nullptr, nullptr, nullptr) !=
            S_OK)
            continue;
        // Compared before the string is freed, because the result is needed after text is gone.
        const bool match = wcscmp(text, name) == 0;
        SysFreeString(text);
        ITypeInfo* info = nullptr;
        if (match && library->GetTypeInfo(i, &info) == S_OK) return info;
    }
    return nullptr;
}

std::wstring MemberName(ITypeInfo* info, MEMBERID member) {
    BSTR text = nullptr;
    // A failed lookup gives an empty name, so the caller's comparison reports a mismatch and no
    // null string is read.
    if (info->GetDocumentation(member, &text, nullptr, nullptr, nullptr) != S_OK) return L"";
    std::wstring name(text);
    SysFreeString(text);
    return name;
}

// A record type of `size` bytes with `fields` members.
void ExpectRecordShape(ITypeInfo* record, ULONG size, WORD fields) {
    // A failed ASSERT here leaves only this helper, so the calling test goes on to its next step.
    // The same holds for ExpectInterface.
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(record->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_RECORD);
    // The size comes from the C++ struct, so a difference in packing or field types between header
    // and type library shows up here.
    EXPECT_EQ(attributes->cbSizeInstance, size);
    EXPECT_EQ(attributes->cVars, fields);
    record->ReleaseTypeAttr(attributes);
}

// The interface `iid` of the library: derived from `base`, its methods in order with their
// parameter counts, the first in vtable slot `firstSlot`.
void ExpectInterface(ITypeLib* library, REFIID iid, REFIID base, UINT firstSlot,
                     std::initializer_list<std::pair<const wchar_t*, SHORT>> methods) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(iid, &info), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    // Counts the interface's own methods, not the inherited ones; those are covered by firstSlot
    // and the base check at the end.
    EXPECT_EQ(attributes->cFuncs, static_cast<WORD>(methods.size()));
    info->ReleaseTypeAttr(attributes);
    UINT i = 0;
    for (const auto& [name, parameters] : methods) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &function), S_OK);
        EXPECT_EQ(MemberName(info, function->memid), name);
        EXPECT_EQ(function->cParams, parameters) << i;
        // oVft is a byte offset. With 4-byte pointers and firstSlot 3 the three methods lie at 12,
        // 16 and 20; with firstSlot 6 the next interface starts at 24.
        EXPECT_EQ(function->oVft, static_cast<SHORT>((firstSlot + i) * sizeof(void*))) << i;
        info->ReleaseFuncDesc(function);
        ++i;
    }
    // Implemented type 0 of an interface is its direct base, so the check fails if a level of
    // inheritance is skipped.
    HREFTYPE reference = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &reference), S_OK);
    ITypeInfo* parent = nullptr;
    ASSERT_EQ(info->GetRefTypeInfo(reference, &parent), S_OK);
    ASSERT_EQ(parent->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(attributes->guid == base);
    parent->ReleaseTypeAttr(attributes);
    parent->Release();
    info->Release();
}

TEST(TypeLibrary, DescribesTheDiagnosticsInterfaceAndItsRecords) {
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadTypeLibEx(Wide(DllPath()).c_str(), REGKIND_NONE, &library), S_OK);

    // IUnknown fills slots 0 to 2, so the first method here takes slot 3.
    ExpectInterface(library, IID_ITorvaneDiagnostics, IID_IUnknown, 3,
                    {{L"GetStations", 3}, {L"GetStationHealth", 2}, {L"ResetStationHealth", 1}});

    ITypeInfo* record = TypeNamed(library, L"StationHealth");
    ASSERT_NE(record, nullptr);
    ExpectRecordShape(record, sizeof(StationHealth), 26);
    VARDESC* field = nullptr;
    // Field indexes start at 0. This one lies inside the record and the next, 25, is the last of
    // the 26, so a field moved or resized before either one shifts its offset.
    ASSERT_EQ(record->GetVarDesc(12, &field), S_OK);
    EXPECT_EQ(MemberName(record, field->memid), L"lastFault");
    // oInst is the field's byte offset in the record. It must equal the compiler's offset, or
    // clients that read through the type library would pick up the wrong bytes.
    EXPECT_EQ(field->oInst, offsetof(StationHealth, lastFault));
    record->ReleaseVarDesc(field);
    ASSERT_EQ(record->GetVarDesc(25, &field), S_OK);
    EXPECT_EQ(MemberName(record, field->memid), L"splits");
    EXPECT_EQ(field->oInst, offsetof(StationHealth, splits));
    record->ReleaseVarDesc(field);
    record->Release();

    ITypeInfo* faults = TypeNamed(library, L"LineFault");
    ASSERT_NE(faults, nullptr);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(faults->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_ENUM);
    EXPECT_EQ(attributes->cVars, 11);
    faults->ReleaseTypeAttr(attributes);
    const std::pair<LineFault, const wchar_t*> lastFaults[] = {
        {LF_COLLISION, L"LF_COLLISION"}, {LF_ECHO, L"LF_ECHO"}, {LF_NO_END, L"LF_NO_END"}};
    for (const auto& [fault, name] : lastFaults) {
        // The fault's value serves as the index of its enumerator, which works only while the
        // enumeration is declared in order from 0 without gaps.
        ASSERT_EQ(faults->GetVarDesc(fault, &field), S_OK);
        EXPECT_EQ(MemberName(faults, field->memid), name);
        // An enumerator is a constant, so its value is held in a VARIANT and not as an offset.
        EXPECT_EQ(field->lpvarValue->lVal, fault);
        faults->ReleaseVarDesc(field);
    }
    faults->Release();
    library->Release();
}

TEST(TypeLibrary, DescribesTheSecondDiagnosticsInterfaceAndItsRecords) {
    ITypeLib* library = nullptr;
    ASSERT_EQ(LoadTypeLibEx(Wide(DllPath()).c_str(), REGKIND_NONE, &library), S_OK);
    // After IUnknown's three slots and ITorvaneDiagnostics' three.
    ExpectInterface(library, IID_ITorvaneDiagnostics2, IID_ITorvaneDiagnostics, 6,
                    {{L"GetOpenFailure", 1}, {L"GetPlan", 4}});

    // Each name is paired with the size of its C++ struct and its number of fields.
    const std::pair<const wchar_t*, std::pair<ULONG, WORD>> records[] = {
        {L"OpenFailure", {sizeof(OpenFailure), 3}}, {L"PlanItem", {sizeof(PlanItem), 10}}};
    for (const auto& [name, shape] : records) {
        ITypeInfo* record = TypeNamed(library, name);
        ASSERT_NE(record, nullptr);
        ExpectRecordShape(record, shape.first, shape.second);
        record->Release();
    }
    library->Release();
}

TEST(VersionResource, CarriesVersionAndStrings) {
    const std::string path = DllPath();
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // VerQueryValueA returns pointers into this buffer, so it must outlive fixed, translation and
    // value, and none of those is freed.
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two parts, high word first: 0x00010000 is 1.0 and 0x00000001 is 0.1, which
    // makes version 1.0.0.1.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes here: one language and code page pair of two WORDs.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0804);
    // Code page 1200 is 0x04B0. With language 0x0804 it forms 080404B0, the name of the string
    // block queried below.
    EXPECT_EQ(translation[1], 1200);

    const std::pair<const char*, const char*> strings[] = {
        {"FileDescription", "Torvane DLL"},
        {"InternalName", "Torvane"},
        {"OriginalFilename", "Torvane.DLL"},
        {"ProductName", "Torvane Dynamic Link Library"},
        {"CompanyName", ""},
        {"LegalTrademarks", ""},
        {"OLESelfRegister", ""},
    };
    for (const auto& [name, expected] : strings) {
        const std::string query = std::string("\\StringFileInfo\\080404B0\\") + name;
        char* value = nullptr;
        ASSERT_TRUE(
            VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << name;
        // For strings the length includes the terminator, which is cut off. A length of 0 is kept
        // at 0, since subtracting 1 from the unsigned value would wrap.
        EXPECT_EQ(std::string(value, length > 0 ? length - 1 : 0), expected) << name;
    }
}

TEST(SelfRegistration, ReportsKeysItCouldNotWrite) {
    const auto registerServer = Export<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer");
    const auto unregisterServer = Export<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);
    // A volatile ProgID key cannot take the lasting CLSID subkey under it.
    HKEY key = nullptr;
    // An existing key would only be opened and would keep its own kind, so this needs the ProgID
    // key to be absent beforehand.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kProgId, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(registerServer(), SELFREG_E_CLASS);
    // Unregistering must also clear what a failed registration left behind, here the volatile key;
    // otherwise the registration below would fail in the same way.
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(ReadClassesValue(kProgId, nullptr).found);

    EXPECT_EQ(registerServer(), S_OK);
    EXPECT_TRUE(ReadClassesValue(kClsidKey + "\\InprocServer32", nullptr).found);
    EXPECT_EQ(unregisterServer(), S_OK);
    EXPECT_FALSE(ReadClassesValue(kClsidKey, nullptr).found);
    EXPECT_EQ(unregisterServer(), S_OK);  // nothing left to remove
}

}  // namespace

const ModuleEntries& TestedModule() {
    // The @8 and @12 suffixes are stdcall decoration giving the bytes of arguments, so two and
    // three 4-byte parameters. A missing export leaves its entry null.
    static const ModuleEntries entries{
        Export<decltype(ModuleEntries::getModuleInfo)>("_GetModuleInfo@8"),
        Export<decltype(ModuleEntries::getDeviceInfo)>("_GetDeviceInfo@12"),
        Export<decltype(ModuleEntries::dllGetClassObject)>("DllGetClassObject"),
        Export<decltype(ModuleEntries::dllCanUnloadNow)>("DllCanUnloadNow"),
    };
    return entries;
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Stops with its own exit code before any test, so a wrong path is not reported as a long list
    // of failures.
    if (DllPath().empty() || Module() == nullptr) {
        std::fprintf(stderr, "TORVANE_DLL must name the Torvane.dll to test\n");
        return 2;
    }
    // Must come before the tests, because CoCreateInstance needs an initialised thread. The result
    // is kept so that COM is closed before returning.
    CoInitialize(nullptr);
    const int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
