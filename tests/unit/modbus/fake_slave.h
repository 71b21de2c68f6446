// A Modbus RTU slave for the fake line: one station, four tables of 256 items each.
// Requests for another station or with a bad CRC get no answer; items outside the tables get
// exception 2; holes, a request-size limit, one-off exceptions and dropped replies are opt-in.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "tests/support/fake_line.h"

class FakeSlave {
public:
    static constexpr std::uint32_t kItems = 256;

    explicit FakeSlave(std::uint8_t station = 1) : station(station) {}
    Reply Answer(const ByteBuffer& frame);

    std::uint8_t station;
    bool silent = false;
    std::set<std::uint32_t> holes;     // addresses a read refuses with exception 2
    std::uint32_t maxQuantity = 2000;  // larger reads get exception 3
    std::uint32_t dropEvery = 0;       // every n-th request gets no answer (0: none)
    std::map<std::uint32_t, std::uint8_t> refuseOnce;  // request number (from 1) -> exception
    std::uint32_t requests = 0;
    std::array<std::uint8_t, kItems> coils{};
    std::array<std::uint8_t, kItems> inputs{};
    std::array<std::uint16_t, kItems> holding{};
    std::array<std::uint16_t, kItems> input{};
};

// The bytes with their Modbus CRC appended, low byte first.
ByteBuffer WithCrc(ByteBuffer bytes);
