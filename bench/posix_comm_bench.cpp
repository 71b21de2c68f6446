// What the POSIX comm layer adds to the timed steps of a transaction, on a real pty: how late
// Sleep(10) returns, and how late a chunk read that gets nothing ends after its 30 ms (read
// time-out mode 2). Real time; `late_us` is the median delay beyond the asked-for time. And the
// CPU time of one exchange (an 8-byte request and its 8-byte answer).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/posix/posix_comm_api.h"
#include "serial/serial_port.h"
#include "tests/support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;

double MicrosSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

void BM_PosixSleep10(benchmark::State& state) {
    PosixCommApi api;
    std::vector<double> late;
    for (auto _ : state) {
        const auto start = Clock::now();
        api.Sleep(10);
        late.push_back(MicrosSince(start) - 10'000);
    }
    state.counters["late_us"] = Median(late);
}
BENCHMARK(BM_PosixSleep10)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

// The final read of every transaction: 10 bytes asked for, none come, 30 ms.
void BM_PosixEmptyChunkRead(benchmark::State& state) {
    PtyPair pty;
    PosixCommApi api;
    SerialPort port(api);
    if (port.Open(pty.Path().c_str(), 4096, 4096) != 0 || port.SetReadTimeouts(2) != 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    std::uint8_t chunk[10];
    std::vector<double> late;
    for (auto _ : state) {
        DWORD got = 0;
        const auto start = Clock::now();
        port.Read(chunk, sizeof chunk, &got, nullptr, INFINITE);
        late.push_back(MicrosSince(start) - 30'000);
    }
    state.counters["late_us"] = Median(late);
}
BENCHMARK(BM_PosixEmptyChunkRead)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// A chunk read whose 10 bytes are already queued: it must return at once.
void BM_PosixFullChunkRead(benchmark::State& state) {
    PtyPair pty;
    PosixCommApi api;
    SerialPort port(api);
    if (port.Open(pty.Path().c_str(), 4096, 4096) != 0 || port.SetReadTimeouts(2) != 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    const ByteBuffer bytes(10, 0x55);
    std::uint8_t chunk[10];
    for (auto _ : state) {
        state.PauseTiming();
        pty.Send(bytes);
        DWORD errors = 0;
        COMSTAT stat{};
        while (stat.cbInQue < 10) api.ClearCommError(port.portHandle, &errors, &stat);
        state.ResumeTiming();
        DWORD got = 0;
        port.Read(chunk, sizeof chunk, &got, nullptr, INFINITE);
        benchmark::DoNotOptimize(got);
    }
}
BENCHMARK(BM_PosixFullChunkRead)->UseRealTime();

// One request and its answer through the comm layer, the device side an echo on a thread of
// its own: the CPU time (the CPU column) that the calling thread spends per exchange.
void BM_PosixExchange(benchmark::State& state) {
    PtyPair pty;
    PosixCommApi api;
    SerialPort port(api);
    if (port.Open(pty.Path().c_str(), 4096, 4096) != 0 || port.SetReadTimeouts(1) != 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread device([&] {
        std::uint8_t bytes[64];
        while (!stop) {
            pollfd p{pty.Master(), POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::read(pty.Master(), bytes, sizeof bytes);
            if (n > 0 && ::write(pty.Master(), bytes, static_cast<std::size_t>(n)) != n) break;
        }
    });
    const std::uint8_t request[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    std::uint8_t reply[8];
    for (auto _ : state) {
        DWORD sent = 0;
        port.Write(request, sizeof request, &sent, nullptr, 1000);
        DWORD total = 0;
        while (total < sizeof reply) {
            DWORD got = 0;
            if (port.Read(reply + total, sizeof reply - total, &got, nullptr, 1000) != 0) break;
            total += got;
        }
        benchmark::DoNotOptimize(total);
    }
    stop = true;
    device.join();
}
BENCHMARK(BM_PosixExchange);

}  // namespace
