// Heap taken per registered address: tags registered through ReadTag (their first read), the
// growth of the allocator's in-use bytes divided by the number of addresses.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "modbus/modbus_rtu_driver.h"

namespace {

class BenchDriver : public ModbusRtuDriver {
public:
    std::uint32_t STDMETHODCALLTYPE OwnerOffset() override { return 0; }
};

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// range(0) addresses of one area and width, every `step`-th from 1, registered for station 1.
void RegisteredMemory(benchmark::State& state, const char* area, std::int16_t dataType,
                      std::uint32_t step) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    std::vector<TagAddress> tags(count);
    double bytesPerAddress = 0;
    for (auto _ : state) {
        auto driver = std::make_unique<BenchDriver>();
        for (std::uint32_t i = 0; i < count; ++i) {
            tags[i] = TagAddress{};
            tags[i].dataType = dataType;
            const std::string text = area + std::to_string(1 + i * step);
            driver->ParseTagAddress(text.c_str(), &tags[i]);
        }
        const std::int32_t station = 1;
        TagValue value{};
        driver->ReadTag(&station, &tags[0], &value);  // the station's cache comes into being
        const std::size_t before = HeapInUse();
        for (std::uint32_t i = 1; i < count; ++i) driver->ReadTag(&station, &tags[i], &value);
        const std::size_t after = HeapInUse();
        bytesPerAddress = static_cast<double>(after - before) / (count - 1);
    }
    state.counters["bytes_per_address"] = bytesPerAddress;
}

void BM_MemoryPerAddress_Word(benchmark::State& state) {
    RegisteredMemory(state, "4x", DT_USHORT, 1);
}
BENCHMARK(BM_MemoryPerAddress_Word)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryPerAddress_Dword(benchmark::State& state) {
    RegisteredMemory(state, "4x", DT_FLOAT, 2);
}
BENCHMARK(BM_MemoryPerAddress_Dword)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryPerAddress_Bit(benchmark::State& state) { RegisteredMemory(state, "0x", DT_BIT, 1); }
BENCHMARK(BM_MemoryPerAddress_Bit)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
