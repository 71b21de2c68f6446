// ITorvaneDiagnostics2: the last open failure and the block plan, size-versioned, run against
// whichever build of the module the executable supplies.
#include <cstddef>
#include <tuple>

#include "tests/unit/module/module_case.h"
#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"

namespace {

// A new object's ITorvaneDiagnostics2 and IDeviceDriver, released after the case.
class Diagnostics2Case : public ModuleCase {
protected:
    void SetUp() override {
        // The base check runs first, so the module is known to be unloadable before the object
        // made here takes its lock.
        ModuleCase::SetUp();
        unknown = Create<IUnknown>(IID_IUnknown);
        ASSERT_NE(unknown, nullptr);
        // Each Query adds a reference of its own, so a case holds three references to one object:
        // unknown, diagnostics and driver.
        diagnostics = Query<ITorvaneDiagnostics2>(unknown, IID_ITorvaneDiagnostics2);
        driver = Query<IDeviceDriver>(unknown, IID_IDeviceDriver);
        ASSERT_TRUE(diagnostics && driver);
    }
    // GoogleTest also calls this after a failed SetUp, so a pointer may still be null. The
    // references must go before the base TearDown, which expects the module to be unloadable
    // again.
    void TearDown() override {
        for (IUnknown* held :
             {static_cast<IUnknown*>(diagnostics), static_cast<IUnknown*>(driver), unknown})
            if (held != nullptr) held->Release();
        ModuleCase::TearDown();
    }

    IUnknown* unknown = nullptr;
    ITorvaneDiagnostics2* diagnostics = nullptr;
    IDeviceDriver* driver = nullptr;
};

TEST_F(Diagnostics2Case, OpenFailureTellsTheStepAndItsCode) {
    auto* first = Query<ITorvaneDiagnostics>(unknown, IID_ITorvaneDiagnostics);
    // Both interface IDs must give the same address: the second interface extends the first
    // instead of being a separate part of the object.
    EXPECT_EQ(static_cast<void*>(diagnostics), static_cast<void*>(first));
    first->Release();

    OpenFailure failure = Filled<OpenFailure>();
    // The size field works both ways: the caller states its room, and the call writes back how
    // much it filled. Before any failure the answer is S_FALSE, yet the record is still filled in.
    failure.size = sizeof(failure);
    EXPECT_EQ(diagnostics->GetOpenFailure(&failure), S_FALSE);
    EXPECT_EQ(std::make_tuple(failure.size, failure.step, failure.error),
              std::make_tuple(12u, OPEN_NONE, 0u));

    EXPECT_EQ(driver->OpenDevice(nullptr), 0);
    EXPECT_EQ(diagnostics->GetOpenFailure(&failure), S_OK);
    EXPECT_EQ(failure.step, OPEN_PORT);
    EXPECT_EQ(failure.error, 87u);  // ERROR_INVALID_PARAMETER

    // COM64 maps to no device here.
    PortSettings settings{};
    settings.portIndex = 63;
    settings.baudIndex = 6;
    DeviceConfig config{};
    config.portSettings = &settings;
    EXPECT_EQ(driver->OpenDevice(&config), 0);
    // Filling the record again wipes the previous answer, so the values checked below can only
    // come from this call.
    failure = Filled<OpenFailure>();
    // With room for size and step only, 8 bytes are written and the error field must keep its 0xA5
    // fill.
    failure.size = offsetof(OpenFailure, error);  // an older, shorter record
    EXPECT_EQ(diagnostics->GetOpenFailure(&failure), S_OK);
    EXPECT_EQ(std::make_tuple(failure.size, failure.step), std::make_tuple(8u, OPEN_PORT));
    EXPECT_EQ(failure.error, 0xA5A5A5A5u);

    // Three bytes cannot even hold the size field itself.
    failure.size = 3;
    EXPECT_EQ(diagnostics->GetOpenFailure(&failure), E_INVALIDARG);
    EXPECT_EQ(diagnostics->GetOpenFailure(nullptr), E_POINTER);
}

TEST_F(Diagnostics2Case, PlanListsTheBlocksOfRegisteredTagsInRecordsOfTheCallersSize) {
    std::int32_t count = -1;
    // A null array is allowed with a capacity of 0, which just asks for the count; with a capacity
    // of 1 it is refused below.
    EXPECT_EQ(diagnostics->GetPlan(sizeof(PlanItem), nullptr, 0, &count), S_OK);
    EXPECT_EQ(count, 0);

    // The first read of a tag registers it (the port is closed: nothing goes on the line).
    const std::int32_t station = 2;
    // Three tags end up in two blocks: 4x1 and 4x3 are close enough to share one, while 0x8 lies
    // in another area.
    for (const char* text : {"4x1", "4x3", "0x8"}) {
        TagAddress tag{};
        tag.dataType = text[0] == '0' ? DT_BIT : DT_USHORT;
        TagValue value{};
        ASSERT_EQ(driver->ParseTagAddress(text, &tag), 1) << text;
        driver->ReadTag(&station, &tag, &value);
    }
    PlanItem items[2];
    EXPECT_EQ(diagnostics->GetPlan(sizeof(PlanItem), items, 2, &count), S_OK);
    ASSERT_EQ(count, 2);
    // The block of area 0 comes first although its tag was registered last.
    EXPECT_EQ(std::make_tuple(items[0].station, items[0].area, items[0].width, items[0].kind),
              std::make_tuple(2, 0, 1, 0));
    EXPECT_EQ(std::make_tuple(items[0].first, items[0].length, items[0].quantity),
              std::make_tuple(7u, 1u, 1u));
    // Numbers in the tag text start at 1 and offsets at 0: 4x1 and 4x3 are offsets 0 and 2, so the
    // block starts at 0 and its length of 3 includes the unregistered 4x2.
    EXPECT_EQ(std::make_tuple(items[1].area, items[1].width, items[1].first, items[1].length),
              std::make_tuple(3, 16, 0u, 3u));
    EXPECT_EQ(items[1].size, sizeof(PlanItem));

    // Records of an older, shorter layout sit one after the other; only the first is given.
    constexpr std::uint32_t kShort = offsetof(PlanItem, first);
    unsigned char room[2 * kShort + 4];
    std::memset(room, kFill, sizeof(room));
    // The capacity of 1 limits what is written, not what is counted: count still reports both
    // blocks, and the byte after the first short record stays untouched.
    EXPECT_EQ(diagnostics->GetPlan(kShort, reinterpret_cast<PlanItem*>(room), 1, &count), S_OK);
    EXPECT_EQ(count, 2);
    PlanItem first{};
    std::memcpy(&first, room, kShort);
    EXPECT_EQ(std::make_tuple(first.size, first.station, first.area),
              std::make_tuple(kShort, 2, 0));
    EXPECT_EQ(room[kShort], kFill);

    EXPECT_EQ(diagnostics->GetPlan(sizeof(PlanItem), items, 2, nullptr), E_POINTER);
    EXPECT_EQ(diagnostics->GetPlan(sizeof(PlanItem), nullptr, 1, &count), E_POINTER);
    EXPECT_EQ(diagnostics->GetPlan(sizeof(PlanItem), items, -1, &count), E_INVALIDARG);
    EXPECT_EQ(diagnostics->GetPlan(2, items, 1, &count), E_INVALIDARG);
}

}  // namespace
