/*
 * Builds the slave's four tables in a libmodbus mapping and changes a few low addresses as time
 * passes. The constructor fills the entries by wire address, not by index, so a table that starts
 * at 100 begins with the pattern of address 100. Tick derives the moving values from the tick
 * count and the elapsed time and stores them through SetMapped, which skips addresses outside a
 * table's range. Values change in place, so what a client wrote stays until a tick sets the same
 * address.
 */
#include "sim/sim_map.h"

#include <bit>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace torvane::sim {
namespace {

// Packs the four lowest decimal digits, one per nibble: 1234 becomes 0x1234. Higher digits are
// dropped.
uint16_t Bcd(uint32_t v) {
    uint16_t out = 0;
    for (int shift = 0; shift < 16; shift += 4, v /= 10) {
        out = static_cast<uint16_t>(out | ((v % 10) << shift));
    }
    return out;
}

// Writes table[address - start] where the address is mapped.
template <typename T>
void SetMapped(T* table, int start, int count, int address, T value) {
    if (address >= start && address < start + count) {
        table[address - start] = value;
    }
}

}  // namespace

SimMap::SimMap(const SimOptions& o)
    : map_(modbus_mapping_new_start_address(
          static_cast<unsigned>(o.coils.start), static_cast<unsigned>(o.coils.count),
          static_cast<unsigned>(o.inputs.start), static_cast<unsigned>(o.inputs.count),
          static_cast<unsigned>(o.holdingRegs.start), static_cast<unsigned>(o.holdingRegs.count),
          static_cast<unsigned>(o.inputRegs.start), static_cast<unsigned>(o.inputRegs.count))) {
    if (!map_) {
        throw std::runtime_error("cannot allocate the register map");
    }
    modbus_mapping_t& m = *map_;
    for (int i = 0; i < m.nb_bits; ++i) {
        m.tab_bits[i] = static_cast<uint8_t>((m.start_bits + i) % 2);
    }
    for (int i = 0; i < m.nb_input_bits; ++i) {
        // The division comes first, so the inputs go in pairs: 0, 0, 1, 1, 0, 0.
        m.tab_input_bits[i] = static_cast<uint8_t>((m.start_input_bits + i) / 2 % 2);
    }
    for (int i = 0; i < m.nb_registers; ++i) {
        m.tab_registers[i] = static_cast<uint16_t>(m.start_registers + i);
    }
    for (int i = 0; i < m.nb_input_registers; ++i) {
        m.tab_input_registers[i] = static_cast<uint16_t>(1000 + m.start_input_registers + i);
    }
}

void SimMap::Tick(uint32_t n, int64_t elapsedMs) {
    const double phase = 2 * std::numbers::pi * static_cast<double>(elapsedMs) / 10'000.0;
    const double sine = std::sin(phase);
    const auto floatBits = std::bit_cast<uint32_t>(static_cast<float>(100.0 * sine));
    // Wraps after 2^32 ms, about 49.7 days.
    const auto ms = static_cast<uint32_t>(elapsedMs);
    SetRegisters(0, static_cast<uint16_t>(n));
    // Goes through int16_t to keep the two's complement bits: at 7500 ms the sine is -1, and -1000
    // is stored as 0xFC18.
    SetRegisters(1, static_cast<uint16_t>(static_cast<int16_t>(std::lround(1000.0 * sine))));
    SetRegisters(2, static_cast<uint16_t>(floatBits));
    SetRegisters(3, static_cast<uint16_t>(floatBits >> 16));
    SetRegisters(4, static_cast<uint16_t>(ms));
    SetRegisters(5, static_cast<uint16_t>(ms >> 16));
    SetRegisters(6, Bcd(n % 10000));
    modbus_mapping_t& m = *map_;
    for (int k = 0; k < 8; ++k) {
        const bool bit = ((n >> k) & 1) != 0;
        SetMapped<uint8_t>(m.tab_bits, m.start_bits, m.nb_bits, k, bit ? 1 : 0);
        // Inputs carry the inverse of the coils: at n = 5 coils 0 and 2 are on and inputs 0 and 2
        // are off.
        SetMapped<uint8_t>(m.tab_input_bits, m.start_input_bits, m.nb_input_bits, k, bit ? 0 : 1);
    }
}

void SimMap::SetRegisters(int address, uint16_t value) {
    modbus_mapping_t& m = *map_;
    SetMapped(m.tab_registers, m.start_registers, m.nb_registers, address, value);
    SetMapped(m.tab_input_registers, m.start_input_registers, m.nb_input_registers, address, value);
}

}  // namespace torvane::sim
