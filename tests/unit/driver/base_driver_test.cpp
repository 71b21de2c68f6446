// SerialDriverBase without port I/O: identity through the owner, the fixed answers, station
// and tag parsing with their status, GetErrorText, destruction.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/fake_comm_api.h"
#include "tests/unit/driver/owned_driver.h"

namespace {

// An interface id that the owner does not answer to, for the refused query.
constexpr IID kOtherIid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class BaseDriverTest : public ::testing::Test {
protected:
    // Declared before the owner, which takes it by reference. Members are destroyed in reverse
    // order, so the fake still exists while the driver is torn down.
    FakeCommApi fake;
    OwnedDriver owner{fake};
    // The same object seen twice: driver for calls through the interface, base for the state
    // behind them, such as the status.
    IDeviceDriver& driver = owner.driver;
    SerialDriverBase& base = owner.driver;
};

TEST_F(BaseDriverTest, IdentityIsTheOwners) {
    // The driver must not sit at the very start of its owner. At offset 0 the two addresses could
    // coincide and the pointer checks below would prove less.
    ASSERT_GT(owner.driver.ownerOffset, 0u);
    void* object = nullptr;
    EXPECT_EQ(driver.QueryInterface(IID_IUnknown, &object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(&owner));
    EXPECT_EQ(driver.QueryInterface(IID_IDeviceDriver, &object), S_OK);
    EXPECT_EQ(object, &driver);
    EXPECT_EQ(driver.QueryInterface(kOtherIid, &object), E_NOINTERFACE);
    // object still held the driver's address from the query before, so null shows that a refused
    // query clears it.
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(owner.queries, 3);
    // Refused queries are counted in queries but add no reference. The steps below count on from
    // this 42.
    EXPECT_EQ(owner.references, 42u);

    // One count: AddRef through the driver, Release through the owner's IUnknown.
    EXPECT_EQ(driver.AddRef(), 43u);
    EXPECT_EQ(static_cast<IUnknown&>(owner).Release(), 42u);
    EXPECT_EQ(driver.Release(), 41u);
    EXPECT_EQ(owner.references, 41u);
}

TEST_F(BaseDriverTest, FixedAnswersChangeNothing) {
    // Starts from an error status, so a call that reset the status to ST_OK would be noticed.
    base.status.Set(ST_BAD_STATION);
    for (std::uint32_t value : {0u, 1u, 0xFFFFFFFFu}) {
        EXPECT_EQ(driver.Reserved(value), 1);
    }
    std::int32_t station = 7;
    TagAddress tag{};
    tag.address = 99;
    TagValue value{};
    value.bitValue = 5;
    EXPECT_EQ(driver.ReadTag(&station, &tag, &value), 1);
    EXPECT_EQ(driver.WriteTag(&station, &tag, &value), 1);
    EXPECT_EQ(tag.address, 99);
    EXPECT_EQ(value.bitValue, 5);
    EXPECT_EQ(base.status.code, ST_BAD_STATION);

    // Any non-null pointer will do, as it is never read through. Together with the count of -1 it
    // shows that the call writes both outputs even when it answers 0.
    AreaDescriptor* table = reinterpret_cast<AreaDescriptor*>(&value);
    std::int16_t count = -1;
    EXPECT_EQ(driver.GetRegisterAreas(&table, &count), 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(base.status.code, ST_BAD_STATION);
    // An empty log means that none of these calls reached the port API.
    EXPECT_TRUE(fake.Entries().empty());
}

TEST_F(BaseDriverTest, StartsClosedWithNoLimitAndPortModeZero) {
    EXPECT_EQ(base.timeoutMs, 0xFFFFFFFFu);
    EXPECT_EQ(base.portMode, 0);
    EXPECT_EQ(base.portDisabled, 0);
    EXPECT_EQ(base.status.code, ST_OK);
    EXPECT_EQ(base.port->portHandle, nullptr);
}

struct StationCase {
    const char* text;
    int result;
    std::int32_t station;  // when accepted
};

TEST_F(BaseDriverTest, StationAddressesInTheBaseRange) {
    // 255 and 256 stand on either side of the upper limit. An empty text is accepted as station 0
    // and leading zeros are allowed, but signs, letters and spaces are refused.
    const StationCase cases[] = {
        {"", 1, 0},    {"0", 1, 0},  {"255", 1, 255}, {"007", 1, 7},
        {"256", 0, 0}, {"-1", 0, 0}, {"1a", 0, 0},    {" 5", 0, 0},
    };
    for (const StationCase& c : cases) {
        const std::string where = (testing::Message() << c.text).GetString();
        // A status that neither outcome leaves behind, so both accepting and refusing have to
        // write their own.
        base.status.Set(ST_READ_FAILED);
        std::int32_t station = -77;
        EXPECT_EQ(driver.ParseStationAddress(c.text, &station), c.result) << where;
        // A refused text leaves the caller's station as it was, here -77.
        EXPECT_EQ(station, c.result ? c.station : -77) << where;
        EXPECT_EQ(base.status.code, c.result ? ST_OK : ST_BAD_STATION) << where;
    }
}

TEST_F(BaseDriverTest, ErrorTextOfABadStationThenOk) {
    std::int32_t station = 0;
    ASSERT_EQ(driver.ParseStationAddress("300", &station), 0);
    EXPECT_STREQ(driver.GetErrorText(),
                 "\xB4\xED\xCE\xF3\xB5\xC4\xC9\xE8\xB1\xB8\xB5\xD8\xD6\xB7!");
    // Reading the text also resets the status, so an error is reported once and the second call
    // gives OK.
    EXPECT_STREQ(driver.GetErrorText(), "OK");
    EXPECT_EQ(base.status.code, ST_OK);
}

TEST_F(BaseDriverTest, TagAddressesGoThroughThePatternTable) {
    TagAddress tag{};
    tag.dataType = DT_SHORT;
    // No pattern has been added yet, so even a well-formed address is refused.
    EXPECT_EQ(driver.ParseTagAddress("D100.5", &tag), 0);
    EXPECT_EQ(base.status.code, ST_BAD_REGISTER);

    // Two decimal fields parted by a dot, the first up to 9999 and the second up to 15. D100.5
    // gives address 100 and length 5, while D100.16 fails on the second field.
    TypeSyntax syntax{.dataType = DT_SHORT,
                      .fieldCount = 2,
                      .separator = ".",
                      .minValue = {0, 0, 0, 0},
                      .maxValue = {9999, 15, 0, 0},
                      .digits = {0, 0, 0, 0},
                      .radix = 10};
    ASSERT_TRUE(base.addressRules.AddPattern("D", &syntax, 1));
    EXPECT_EQ(driver.ParseTagAddress("D100.5", &tag), 1);
    EXPECT_EQ(base.status.code, ST_OK);
    EXPECT_EQ(tag.address, 100);
    EXPECT_EQ(tag.length, 5);
    EXPECT_EQ(driver.ParseTagAddress("D100.16", &tag), 0);
    EXPECT_EQ(base.status.code, ST_BAD_REGISTER);

    AreaDescriptor* table = nullptr;
    std::int16_t count = 0;
    // With one pattern in the table the call answers 1 and counts one area, where an empty table
    // gives 0 and null.
    EXPECT_EQ(driver.GetRegisterAreas(&table, &count), 1);
    EXPECT_EQ(count, 1);
}

// Does not use the fixture, because the owner has to be destroyed before the checks while the fake
// lives on.
TEST(BaseDriverLifetime, DestroyingTheDriverClosesItsOpenPort) {
    FakeCommApi fake;
    {
        OwnedDriver owner{fake};
        // Declared after the owner and therefore destroyed first, so closing the port in the
        // driver's destructor cannot rely on the device records.
        DeviceRecords device;
        ASSERT_EQ(owner.driver.OpenDevice(&device.config), 1);
        // Shows that a port and an event were open, so the zeros below come from the destruction.
        EXPECT_EQ(fake.OpenPorts(), 1);
        EXPECT_EQ(fake.OpenEvents(), 1);
    }
    EXPECT_EQ(fake.OpenPorts(), 0);
    EXPECT_EQ(fake.OpenEvents(), 0);
    EXPECT_EQ(fake.StaleUses(), 0);
}

}  // namespace
