// CPU cost of the driver's read path: the CRC, ReadTag answered from the cache, ReadTag that
// polls its block over a fake line with a virtual clock (its 10 ms steps take no time), and
// ReadTag refused for a demoted station; each exchange also counts in the station's health.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_line.h"
#include "modbus/modbus_rtu_driver.h"
#include "tests/support/fake_comm_api.h"
#include "tests/support/line_settings.h"

namespace {

class BenchDriver : public ModbusRtuDriver {
public:
    std::uint32_t STDMETHODCALLTYPE OwnerOffset() override { return 0; }
};

TagAddress HoldingTag(BenchDriver& driver, std::uint32_t number, std::int16_t dataType) {
    TagAddress tag{};
    tag.dataType = dataType;
    const std::string text = "4x" + std::to_string(number);
    driver.ParseTagAddress(text.c_str(), &tag);
    return tag;
}

// Register replies of function 3 with every register 0x1234, right after the request.
Reply AnswerRead(const ByteBuffer& frame) {
    if (frame.size() != 8 || frame[1] != 3) return Reply{};
    const std::uint32_t quantity = static_cast<std::uint32_t>(frame[4] << 8 | frame[5]);
    ByteBuffer bytes{frame[0], 3, static_cast<std::uint8_t>(2 * quantity)};
    for (std::uint32_t i = 0; i < quantity; ++i) {
        bytes.push_back(0x12);
        bytes.push_back(0x34);
    }
    const std::uint32_t crc =
        ModbusRtuDriver::Crc16(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    bytes.push_back(static_cast<std::uint8_t>(crc));
    bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
    return Reply{.bytes = bytes};
}

void BM_Crc16(benchmark::State& state) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ModbusRtuDriver::Crc16(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(8)->Arg(256);

// range(0) registered 16-bit tags 4x1.., all valid; each iteration hands out one value. The
// caches are refilled (outside the timing) once every value is taken.
void BM_ReadTagFromCache(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    BenchDriver driver;
    std::vector<TagAddress> tags;
    for (std::uint32_t n = 1; n <= count; ++n) tags.push_back(HoldingTag(driver, n, DT_USHORT));
    const std::int32_t station = 1;
    TagValue value{};
    for (TagAddress& tag : tags) driver.ReadTag(&station, &tag, &value);  // registration scan
    PollCache& cache = *driver.holdingWordCaches.Find(1);
    const std::vector<std::int32_t> values(count, 42);
    std::uint32_t next = count;
    for (auto _ : state) {
        if (next == count) {
            state.PauseTiming();
            cache.StoreRange(values.data(), 0, count);
            next = 0;
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(driver.ReadTag(&station, &tags[next++], &value));
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ReadTagFromCache)->Arg(112)->Arg(10000);

// A driver opened on `api` with range(0) tags registered (4x1, 4x1+step, ...): reading the
// first one again and again polls their block each time.
struct PolledDriver {
    BenchDriver driver;
    PortSettings settings{};
    DeviceConfig config{};
    std::vector<TagAddress> tags;

    bool Open(CommApi& api, std::uint32_t count, std::int16_t dataType, std::uint32_t step) {
        driver.port = std::make_unique<SerialPort>(api);
        settings = Line9600(1000);
        config.portSettings = &settings;
        if (driver.OpenDevice(&config) != 1) return false;
        for (std::uint32_t i = 0; i < count; ++i)
            tags.push_back(HoldingTag(driver, 1 + i * step, dataType));
        TagValue value{};
        for (TagAddress& tag : tags) driver.ReadTag(&kStation, &tag, &value);  // registration
        return true;
    }
    bool ReadFirst(TagValue& value) { return driver.ReadTag(&kStation, &tags[0], &value) == 1; }

    static constexpr std::int32_t kStation = 1;
};

// On the lean bench line: the module's own CPU time per ReadTag with its poll.
void ReadTagPoll(benchmark::State& state, std::int16_t dataType, std::uint32_t step) {
    BenchLine line;
    PolledDriver polled;
    if (!polled.Open(line, static_cast<std::uint32_t>(state.range(0)), dataType, step)) {
        state.SkipWithError("OpenDevice failed on the bench line");
        return;
    }
    TagValue value{};
    for (auto _ : state) {
        if (!polled.ReadFirst(value)) {
            state.SkipWithError("ReadTag failed on the bench line");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}

void BM_ReadTagPoll(benchmark::State& state) { ReadTagPoll(state, DT_USHORT, 1); }
BENCHMARK(BM_ReadTagPoll)->Arg(1)->Arg(32);

// The reference set's power meter: 15 floats at 4x1, 4x3, ... 4x29, one request of 31 registers.
void BM_ReadTagPollFloats(benchmark::State& state) { ReadTagPoll(state, DT_FLOAT, 2); }
BENCHMARK(BM_ReadTagPollFloats)->Arg(15);

// A read that would poll, for a station that is demoted: refused without touching the line.
void BM_ReadTagDemoted(benchmark::State& state) {
    BenchLine line;
    PolledDriver polled;
    if (!polled.Open(line, 1, DT_USHORT, 1)) {
        state.SkipWithError("OpenDevice failed on the bench line");
        return;
    }
    polled.driver.health.SetDemotion(1, 0xFFFFFFFFu);
    ExchangeOutcome timeout;
    timeout.fault = LF_TIMEOUT;
    polled.driver.health.Record(PolledDriver::kStation, timeout, line.GetTickCount());
    TagValue value{};
    for (auto _ : state) {
        if (polled.ReadFirst(value)) {
            state.SkipWithError("a demoted station's read went through");
            break;
        }
    }
}
BENCHMARK(BM_ReadTagDemoted);

// The same on the test suite's FakeCommApi, which also logs every call and schedules every
// byte: the module's time plus the fake's bookkeeping.
void BM_ReadTagPollFakeCommApi(benchmark::State& state) {
    FakeCommApi fake;
    fake.SetResponder(AnswerRead);
    PolledDriver polled;
    if (!polled.Open(fake, static_cast<std::uint32_t>(state.range(0)), DT_USHORT, 1)) {
        state.SkipWithError("OpenDevice failed on the fake line");
        return;
    }
    TagValue value{};
    std::int64_t reads = 0;
    for (auto _ : state) {
        if (!polled.ReadFirst(value)) {
            state.SkipWithError("ReadTag failed on the fake line");
            break;
        }
        benchmark::DoNotOptimize(value);
        if (++reads % 1024 == 0) {
            state.PauseTiming();
            fake.ClearLog();
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_ReadTagPollFakeCommApi)->Arg(1)->Arg(32);

}  // namespace
