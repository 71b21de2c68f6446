// A Modbus RTU slave for the fake line: one station, four tables of 256 items each.
// Requests for another station or with a bad CRC get no answer; items outside the tables get
// exception 2.
#pragma once

#include <array>
#include <cstdint>

#include "tests/support/fake_line.h"

class FakeSlave {
public:
    static constexpr std::uint32_t kItems = 256;

    explicit FakeSlave(std::uint8_t station = 1) : station(station) {}
    Reply Answer(const ByteBuffer& frame);

    std::uint8_t station;
    bool silent = false;
    std::array<std::uint8_t, kItems> coils{};
    std::array<std::uint8_t, kItems> inputs{};
    std::array<std::uint16_t, kItems> holding{};
    std::array<std::uint16_t, kItems> input{};
};

// The bytes with their Modbus CRC appended, low byte first.
ByteBuffer WithCrc(ByteBuffer bytes);
