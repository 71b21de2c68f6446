// A driver opened on the fake line, with a FakeSlave answering its requests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "modbus/frames.h"
#include "tests/support/fake_comm_api.h"
#include "tests/support/line_settings.h"
#include "tests/unit/modbus/fake_slave.h"
#include "tests/unit/modbus/test_driver.h"

class DriverOnLine : public testing::Test {
protected:
    // The responder and the port on the fake line must be in place before OpenDevice uses them.
    // The lambda looks at slave on every request, so a test can change its tables or silence it at
    // any time.
    DriverOnLine() {
        fake.SetResponder([this](const ByteBuffer& frame) { return slave.Answer(frame); });
        driver.port = std::make_unique<SerialPort>(fake);
        settings = Line9600(100);
        config.portSettings = &settings;
        EXPECT_EQ(driver.OpenDevice(&config), 1);
    }

    // The data type is filled in before the parse, which receives the same record. A text that
    // does not parse fails the test and is named in the message.
    TagAddress Tag(const char* text, std::int16_t dataType) {
        TagAddress tag{};
        tag.dataType = dataType;
        EXPECT_EQ(driver.ParseTagAddress(text, &tag), 1) << text;
        return tag;
    }

    // A record as a host may build it by hand, without ParseTagAddress.
    static TagAddress Record(std::int16_t area, std::int32_t address, std::int16_t length,
                             std::int16_t dataType) {
        TagAddress tag{};
        tag.area = area;
        tag.address = address;
        tag.length = length;
        tag.dataType = dataType;
        return tag;
    }

    // Tag and station are copies; the value is a reference, so a test sees what was stored and
    // what was left alone.
    std::int32_t Read(TagAddress tag, TagValue& value, std::int32_t station = 1) {
        return driver.ReadTag(&station, &tag, &value);
    }

    std::int32_t Write(TagAddress tag, TagValue value, std::int32_t station = 1) {
        return driver.WriteTag(&station, &tag, &value);
    }

    // The frames written since the last call.
    std::vector<ByteBuffer> Sent() {
        const auto& frames = fake.Frames();
        std::vector<ByteBuffer> fresh(frames.begin() + static_cast<std::ptrdiff_t>(seen),
                                      frames.end());
        seen = frames.size();
        return fresh;
    }

    // Built with the driver's own request function, so it proves which request was sent, not its
    // byte layout.
    static ByteBuffer ReadFrame(std::uint8_t function, std::uint16_t first, std::uint16_t quantity,
                                std::uint8_t station = 1) {
        const auto frame = modbus::ReadRequest(station, function, first, quantity);
        return {frame.View().begin(), frame.View().end()};
    }

    // Members are destroyed in reverse order, so the driver and its port go before the line they
    // were built on.
    FakeCommApi fake;
    FakeSlave slave;
    TestDriver driver;
    PortSettings settings{};
    DeviceConfig config{};

private:
    // How many frames earlier calls of Sent have already handed out.
    std::size_t seen = 0;
};
