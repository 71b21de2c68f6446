// Descriptor, class-factory and COM-identity cases, run against whichever build of the module
// the executable supplies through TestedModule().
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/serial_driver_base.h"
#include "platform/com_types.h"
#include "tests/unit/module/module_case.h"
#include "torvane/diagnostics_interface.h"
#include "torvane/module_ids.h"

namespace {

TEST_F(ModuleCase, ModuleInfoRefusesAWrongSizeAndLeavesTheRecord) {
    // The sizes one below and one above 144 show that the match must be exact, and -144 that the
    // sign counts. The fill must survive, so the size has to be checked before anything is
    // written.
    for (std::int32_t size : {143, 145, 0, -144}) {
        ModuleInfo record = Filled<ModuleInfo>();
        EXPECT_EQ(module.getModuleInfo(&record, size), 0) << size;
        EXPECT_EQ(Bytes(record), Bytes(Filled<ModuleInfo>())) << size;
    }
    EXPECT_EQ(module.getModuleInfo(nullptr, 144), 0);
}

TEST_F(ModuleCase, ModuleInfoWritesEveryByte) {
    ModuleInfo record = Filled<ModuleInfo>();
    ASSERT_EQ(module.getModuleInfo(&record, 144), 1);
    // Starting from zeros makes the comparison cover unused bytes as well: the name takes bytes 4
    // to 10, and the rest of its field must be 0 rather than leftover 0xA5.
    std::vector<unsigned char> expected(144, 0);
    expected[0] = 1;
    std::memcpy(&expected[4], "Quorvel", 7);
    expected[132] = 3;
    EXPECT_EQ(Bytes(record), expected);
}

TEST_F(ModuleCase, DeviceInfoDescribesEachDeviceType) {
    struct DeviceCase {
        std::int32_t index;
        const char* name;
        const char* guid;
    };
    const DeviceCase devices[] = {
        {0, "K220", "0F35E258-AB5E-4517-87EE-68383F7FFE36"},
        {1, "Sorell", "F172ABF9-B226-4522-87DB-F69126A214A4"},
        {2, "Vandor", "A40DD7D8-0DDF-454F-8B47-90E15EAF0DF8"},
    };
    const std::uint32_t words[4] = {0xFFFFFFFFu, 64, 65331, 33810};
    for (const DeviceCase& device : devices) {
        DeviceInfo record = Filled<DeviceInfo>();
        ASSERT_EQ(module.getDeviceInfo(device.index, &record, 192), 1) << device.index;
        std::vector<unsigned char> expected(192, 0);
        std::memcpy(&expected[0], device.name, std::strlen(device.name));
        // The 36 characters of the GUID text fill bytes 128 to 163. Bytes 164 to 167 must be zero,
        // which ends the text, and the four words follow at 168 to 183.
        std::memcpy(&expected[128], device.guid, 36);
        std::memcpy(&expected[168], words, sizeof(words));
        EXPECT_EQ(Bytes(record), expected) << device.name;
    }
}

// A bad index with the right size returns 0 like a wrong size does, but here the record is
// cleared. The indexes are the first one past the three types, a negative one and the largest
// 32-bit value.
TEST_F(ModuleCase, DeviceInfoOutsideTheTypesLeavesAZeroRecord) {
    for (std::int32_t index : {3, -1, 0x7FFFFFFF}) {
        DeviceInfo record = Filled<DeviceInfo>();
        EXPECT_EQ(module.getDeviceInfo(index, &record, 192), 0) << index;
        EXPECT_EQ(Bytes(record), std::vector<unsigned char>(192, 0)) << index;
    }
}

TEST_F(ModuleCase, DeviceInfoRefusesAWrongSizeAndLeavesTheRecord) {
    // In {3, 191} both index and size are wrong. The record must keep its fill instead of being
    // zeroed, so the size check has to come before the index check.
    const std::int32_t cases[][2] = {{1, 191}, {1, 193}, {3, 191}, {0, 0}};
    for (const auto& [index, size] : cases) {
        DeviceInfo record = Filled<DeviceInfo>();
        EXPECT_EQ(module.getDeviceInfo(index, &record, size), 0) << index << "/" << size;
        EXPECT_EQ(Bytes(record), Bytes(Filled<DeviceInfo>())) << index << "/" << size;
    }
    EXPECT_EQ(module.getDeviceInfo(0, nullptr, 192), 0);
}

TEST_F(ModuleCase, ClassObjectOnlyForTheClass) {
    // The out pointer starts at a non-null address, so the null expected after a refusal must have
    // been written by the call. It is set again before the next call for the same reason.
    void* object = &sentinel;
    // An interface ID serves here as a class ID that the module does not know.
    EXPECT_EQ(module.dllGetClassObject(IID_IDeviceDriver, IID_IClassFactory, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    object = &sentinel;
    EXPECT_EQ(module.dllGetClassObject(CLSID_ModbusRtuDEC, IID_IDeviceDriver, &object),
              E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(module.dllGetClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory, nullptr), E_POINTER);

    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    IUnknown* unknown = Query<IUnknown>(factory, IID_IUnknown);
    // Asking the factory for IUnknown must give its own address back, with a reference that has to
    // be released separately.
    EXPECT_EQ(unknown, static_cast<IUnknown*>(factory));
    unknown->Release();
    factory->Release();
}

TEST_F(ModuleCase, FactoryRefusesAggregationAndUnknownInterfaces) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    void* object = &sentinel;
    // Any non-null outer object asks for aggregation, so the factory itself will do as one.
    EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    object = &sentinel;
    // The class is right but its object has no IClassFactory. The unload check in TearDown also
    // shows that the refused creation left no object or lock behind.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    factory->Release();
}

TEST_F(ModuleCase, UnloadableOnlyWithoutObjectsReferencesOrLocks) {
    IClassFactory* factory = Factory();
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(module.dllCanUnloadNow(), S_FALSE);  // the factory reference
    // The server lock must outlast the reference it was taken through: after the release below it
    // is the one thing that keeps the module loaded.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(module.dllCanUnloadNow(), S_FALSE);  // the server lock

    factory = Factory();
    // The unlock goes through a newly fetched factory pointer and still balances the earlier lock,
    // because the lock belongs to the module and not to one reference.
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    void* object = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), S_OK);
    // Releasing the factory leaves the object as the sole holder, so the next check depends on the
    // object alone.
    factory->Release();
    EXPECT_EQ(module.dllCanUnloadNow(), S_FALSE);  // the object
    static_cast<IUnknown*>(object)->Release();
    EXPECT_EQ(module.dllCanUnloadNow(), S_OK);
}

TEST_F(ModuleCase, UnbalancedUnlockOrReleaseLeavesTheLocksAlone) {
    // The object holds a module lock throughout. If a surplus unlock or release were subtracted
    // from the module's count, it would use up this lock and the module would look unloadable too
    // early.
    IUnknown* object = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(object, nullptr);
    IClassFactory* factory = Factory();
    // No server lock is held at this point, so the unlock has nothing to undo and must report
    // that.
    EXPECT_EQ(factory->LockServer(FALSE), E_UNEXPECTED);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(factory->Release(), 0u);  // the factory is static; one release too many
    // S_FALSE shows that the lock of the living object is still counted after the surplus calls.
    // The release below then brings the count to zero for TearDown.
    EXPECT_EQ(module.dllCanUnloadNow(), S_FALSE);
    object->Release();
}

TEST_F(ModuleCase, InterfacesShareOneIdentity) {
    IUnknown* unknown = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(unknown, nullptr);
    IDispatch* dispatch = Query<IDispatch>(unknown, IID_IDispatch);
    // The class's own automation interface is used through plain IDispatch, as the cast in Query
    // shows.
    IDispatch* automation = Query<IDispatch>(unknown, IID_IModbusRtuDEC);
    IDeviceDriver* driver = Query<IDeviceDriver>(unknown, IID_IDeviceDriver);
    ASSERT_TRUE(dispatch && automation && driver);
    // The driver part lies at a different address from the object's IUnknown. The identity checks
    // below therefore need a real QueryInterface answer and could not pass by returning the same
    // pointer.
    EXPECT_NE(static_cast<void*>(driver), static_cast<void*>(unknown));

    // COM requires every interface of an object to return the same IUnknown pointer, since callers
    // compare it to tell whether two pointers mean one object. Each Query in the loop adds a
    // reference, which is released at once to keep the count balanced.
    for (IUnknown* from : {static_cast<IUnknown*>(dispatch), static_cast<IUnknown*>(automation),
                           static_cast<IUnknown*>(driver)}) {
        IUnknown* identity = Query<IUnknown>(from, IID_IUnknown);
        EXPECT_EQ(identity, unknown);
        identity->Release();
        IDeviceDriver* again = Query<IDeviceDriver>(from, IID_IDeviceDriver);
        EXPECT_EQ(again, driver);
        again->Release();
    }
    // The way back must work too: the driver part leads to the same automation pointer that the
    // object gave.
    IDispatch* fromDriver = Query<IDispatch>(driver, IID_IModbusRtuDEC);
    EXPECT_EQ(fromDriver, automation);
    fromDriver->Release();

    void* object = &sentinel;
    EXPECT_EQ(driver->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    for (IUnknown* held : {static_cast<IUnknown*>(dispatch), static_cast<IUnknown*>(automation),
                           static_cast<IUnknown*>(driver), unknown}) {
        held->Release();
    }
}

TEST_F(ModuleCase, OneReferenceCountAcrossInterfaces) {
    IDeviceDriver* driver = Create<IDeviceDriver>(IID_IDeviceDriver);
    ASSERT_NE(driver, nullptr);
    // The creation gave the first reference, so this is the second. From here the count runs 3, 2,
    // 3, 2, 1, 0, whichever interface is used, which would fail if the driver part kept a count of
    // its own.
    EXPECT_EQ(driver->AddRef(), 2u);
    IUnknown* unknown = Query<IUnknown>(driver, IID_IUnknown);  // 3
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(unknown->AddRef(), 3u);
    EXPECT_EQ(driver->Release(), 2u);
    EXPECT_EQ(driver->Release(), 1u);
    // One reference taken through unknown is left, and it alone must keep the object and its
    // module lock alive, although the driver pointer has given up its references.
    EXPECT_EQ(module.dllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(unknown->Release(), 0u);  // the object dies and gives back its module lock
    EXPECT_EQ(module.dllCanUnloadNow(), S_OK);
}

TEST_F(ModuleCase, DiagnosticsShareTheIdentityFromObjectAndDriver) {
    IUnknown* unknown = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(unknown, nullptr);
    IDeviceDriver* driver = Query<IDeviceDriver>(unknown, IID_IDeviceDriver);
    auto* diagnostics = Query<ITorvaneDiagnostics>(unknown, IID_ITorvaneDiagnostics);
    // The diagnostics interface is asked for from both sides, the object and its driver part, and
    // both must lead to one pointer.
    auto* fromDriver = Query<ITorvaneDiagnostics>(driver, IID_ITorvaneDiagnostics);
    ASSERT_TRUE(driver && diagnostics && fromDriver);
    EXPECT_EQ(fromDriver, diagnostics);
    EXPECT_NE(static_cast<void*>(diagnostics), static_cast<void*>(unknown));
    EXPECT_NE(static_cast<void*>(diagnostics), static_cast<void*>(driver));
    IUnknown* identity = Query<IUnknown>(diagnostics, IID_IUnknown);
    EXPECT_EQ(identity, unknown);
    IDeviceDriver* again = Query<IDeviceDriver>(diagnostics, IID_IDeviceDriver);
    EXPECT_EQ(again, driver);
    // The creation and the five queries make six references, and this AddRef is the seventh. The
    // returned count thus shows that every interface adds to the same counter.
    EXPECT_EQ(diagnostics->AddRef(), 7u);  // unknown, driver, two diagnostics, identity, again
    // Six of the seven references go here, so the object must still be alive afterwards. The last
    // one is released through diagnostics, which must be able to end the object as well.
    for (IUnknown* held : {static_cast<IUnknown*>(again), static_cast<IUnknown*>(identity),
                           static_cast<IUnknown*>(fromDriver), static_cast<IUnknown*>(diagnostics),
                           static_cast<IUnknown*>(driver), static_cast<IUnknown*>(unknown)}) {
        held->Release();
    }
    EXPECT_EQ(module.dllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(diagnostics->Release(), 0u);
}

TEST_F(ModuleCase, DiagnosticsOfANewDriverKnowNoStation) {
    auto* diagnostics = Create<ITorvaneDiagnostics>(IID_ITorvaneDiagnostics);
    ASSERT_NE(diagnostics, nullptr);
    // The -7 entries show that an answer of zero stations leaves the caller's array alone.
    std::int32_t stations[2] = {-7, -7};
    std::int32_t count = -1;
    EXPECT_EQ(diagnostics->GetStations(stations, 2, &count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stations[0], -7);
    // A null array is accepted when the capacity is 0, but refused below when the caller claims
    // room for one entry.
    EXPECT_EQ(diagnostics->GetStations(nullptr, 0, &count), S_OK);
    EXPECT_EQ(diagnostics->GetStations(stations, 2, nullptr), E_POINTER);
    EXPECT_EQ(diagnostics->GetStations(nullptr, 1, &count), E_POINTER);
    EXPECT_EQ(diagnostics->GetStations(stations, -1, &count), E_INVALIDARG);

    // A record is zeroed but its size and station; the bytes beyond what it holds stay.
    struct {
        StationHealth health;
        unsigned char beyond[8];
    } room;
    std::memset(&room, kFill, sizeof(room));
    // The caller claims 8 bytes more than StationHealth has, as one with a longer record would.
    // The call must write back the size it really filled and leave the extra bytes alone.
    room.health.size = sizeof(room);
    // An unknown station gives S_FALSE, not an error, and the record still comes back with the
    // station number and zero counters.
    EXPECT_EQ(diagnostics->GetStationHealth(9, &room.health), S_FALSE);
    StationHealth expected{};
    expected.size = sizeof(StationHealth);
    expected.station = 9;
    EXPECT_EQ(Bytes(room.health), Bytes(expected));
    EXPECT_EQ(room.beyond[0], kFill);

    // An older, shorter record gets only what it has room for.
    std::memset(&room, kFill, sizeof(room));
    // The stated size ends just before goodReplies: requests, which lies inside it, is cleared,
    // while goodReplies keeps its fill.
    room.health.size = offsetof(StationHealth, goodReplies);
    EXPECT_EQ(diagnostics->GetStationHealth(9, &room.health), S_FALSE);
    EXPECT_EQ(room.health.size, offsetof(StationHealth, goodReplies));
    EXPECT_EQ(room.health.requests, 0u);
    EXPECT_EQ(room.health.goodReplies, 0xA5A5A5A5u);

    room.health.size = 4;
    EXPECT_EQ(diagnostics->GetStationHealth(9, &room.health), E_INVALIDARG);
    EXPECT_EQ(diagnostics->GetStationHealth(9, nullptr), E_POINTER);
    // Resetting is accepted even when no station is known and the number is negative.
    EXPECT_EQ(diagnostics->ResetStationHealth(-1), S_OK);
    diagnostics->Release();
}

TEST_F(ModuleCase, DriverSitsAtItsOwnerOffsetWithAClosedPort) {
    IUnknown* unknown = Create<IUnknown>(IID_IUnknown);
    ASSERT_NE(unknown, nullptr);
    IDeviceDriver* driver = Query<IDeviceDriver>(unknown, IID_IDeviceDriver);
    // The cast down from the interface gives access to the offset and the port, which
    // IDeviceDriver is not used for elsewhere in these cases. It holds only because the driver
    // part really is a SerialDriverBase.
    auto* base = static_cast<SerialDriverBase*>(driver);
    // OwnerOffset is the distance in bytes from the start of the object to its driver part, so
    // adding it to the IUnknown address must land exactly on the driver pointer.
    EXPECT_EQ(reinterpret_cast<char*>(unknown) + base->OwnerOffset(),
              reinterpret_cast<char*>(driver));
#if defined(_WIN32) && !defined(_WIN64)
    // The fixed number is checked on 32-bit Windows alone, because the offset changes with the
    // pointer size.
    EXPECT_EQ(base->OwnerOffset(), 32u);
#endif
    // A new driver already has its port object, but no handle in it: creation opens nothing.
    ASSERT_NE(base->port, nullptr);
    EXPECT_EQ(base->port->portHandle, nullptr);
    EXPECT_EQ(base->portDisabled, 0);
    driver->Release();
    unknown->Release();
}

TEST_F(ModuleCase, DriverAnswersItsRegisterAreas) {
    IDeviceDriver* driver = Create<IDeviceDriver>(IID_IDeviceDriver);
    ASSERT_NE(driver, nullptr);
    AreaDescriptor* table = nullptr;
    std::int16_t count = 0;
    driver->GetRegisterAreas(&table, &count);
    // These two checks must stop the case on failure, because the loop reads four entries through
    // the pointer.
    ASSERT_EQ(count, 4);
    ASSERT_NE(table, nullptr);
    const char* prefixes[] = {"0x", "1x", "3x", "4x"};
    const std::int32_t access[] = {3, 1, 1, 3};
    // Each area must give the same value in both of its type masks, so one expected list serves
    // for the two fields.
    const std::int32_t masks[] = {1, 1, 188, 188};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(table[i].prefix, prefixes[i]);
        EXPECT_EQ(table[i].access, access[i]) << i;
        EXPECT_EQ(table[i].typeMask, masks[i]) << i;
        EXPECT_EQ(table[i].typeMask2, masks[i]) << i;
    }
    driver->Release();
}

// A null where a slot expects a record or an out pointer: result 0 and the slot's failure text
// (GetRegisterAreas has no status and fills what it is given), never a write through it.
TEST_F(ModuleCase, EverySlotRefusesNullPointers) {
    IDeviceDriver* driver = Create<IDeviceDriver>(IID_IDeviceDriver);
    ASSERT_NE(driver, nullptr);
    std::int32_t station = 1;
    // The tag is complete and valid, so the null argument is the only reason left for a call to
    // fail.
    TagAddress tag{};
    tag.area = AREA_HOLDING_REGS;
    tag.address = 1;
    tag.dataType = DT_SHORT;
    TagValue value{};
    struct NullCase {
        const char* call;
        std::function<std::int32_t()> run;
        StatusCode status;
    };
    // The lambdas capture the locals by reference and run only in the loop below, so driver,
    // station, tag and value must outlive the table.
    const NullCase cases[] = {
        {"OpenDevice(null)", [&] { return driver->OpenDevice(nullptr); }, ST_INIT_FAILED},
        {"ParseTagAddress(null, tag)", [&] { return driver->ParseTagAddress(nullptr, &tag); },
         ST_BAD_REGISTER},
        {"ParseTagAddress(text, null)", [&] { return driver->ParseTagAddress("4x1", nullptr); },
         ST_BAD_REGISTER},
        {"ParseStationAddress(null, out)",
         [&] { return driver->ParseStationAddress(nullptr, &station); }, ST_BAD_STATION},
        {"ParseStationAddress(text, null)",
         [&] { return driver->ParseStationAddress("1", nullptr); }, ST_BAD_STATION},
        {"ReadTag(null, tag, value)", [&] { return driver->ReadTag(nullptr, &tag, &value); },
         ST_READ_FAILED},
        {"ReadTag(station, null, value)",
         [&] { return driver->ReadTag(&station, nullptr, &value); }, ST_READ_FAILED},
        {"ReadTag(station, tag, null)", [&] { return driver->ReadTag(&station, &tag, nullptr); },
         ST_READ_FAILED},
        {"WriteTag(null, tag, value)", [&] { return driver->WriteTag(nullptr, &tag, &value); },
         ST_WRITE_FAILED},
        {"WriteTag(station, null, value)",
         [&] { return driver->WriteTag(&station, nullptr, &value); }, ST_WRITE_FAILED},
        {"WriteTag(station, tag, null)", [&] { return driver->WriteTag(&station, &tag, nullptr); },
         ST_WRITE_FAILED},
    };
    for (const NullCase& c : cases) {
        const std::string where = (testing::Message() << c.call).GetString();
        EXPECT_EQ(c.run(), 0) << where;
        // The text is read straight after its call, because it tells of the latest failure. The
        // status of the case picks the expected entry from kStatusTexts.
        EXPECT_STREQ(driver->GetErrorText(), kStatusTexts[c.status]) << where;
    }
    // The refused ParseStationAddress calls must not have changed the caller's station.
    EXPECT_EQ(station, 1);

    std::int16_t count = 0;
    AreaDescriptor* table = nullptr;
    // Each pointer is handled on its own: with one of them null the other is still filled, so
    // after the three calls both count and table hold their values.
    driver->GetRegisterAreas(nullptr, &count);
    driver->GetRegisterAreas(&table, nullptr);
    driver->GetRegisterAreas(nullptr, nullptr);
    EXPECT_EQ(count, 4);
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(driver->QueryInterface(IID_IDeviceDriver, nullptr), E_POINTER);
    driver->Release();
}

TEST_F(ModuleCase, AutomationHasNoMembers) {
    IDispatch* dispatch = Create<IDispatch>(IID_IModbusRtuDEC);
    ASSERT_NE(dispatch, nullptr);
    const IID nullIid = {};
    // Starting at 7 makes sure that the 0 checked below was written by the call.
    UINT count = 7;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // This address is not a real type info and is not used as one; it is there to show that the
    // failing call clears the out pointer.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&sentinel);
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    // Spelling the name as single characters suits whatever character type OLECHAR is, and the
    // array is writable as LPOLESTR expects.
    OLECHAR name[] = {'O', 'p', 'e', 'n', 0};
    LPOLESTR names[] = {name};
    DISPID id = 5;
    EXPECT_EQ(dispatch->GetIDsOfNames(nullIid, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // A name that is not found must also overwrite its ID, so the caller is not left with the old
    // 5.
    EXPECT_EQ(id, DISPID_UNKNOWN);
    // Invoke must refuse the member before it needs any arguments, since all the pointers passed
    // here are null.
    EXPECT_EQ(dispatch->Invoke(1, nullIid, 0, 1, nullptr, nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    dispatch->Release();
}

}  // namespace
