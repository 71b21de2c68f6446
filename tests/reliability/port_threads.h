// One thread per port, each driving a driver object of its own through the host interface,
// against torvane-sim's fixed map on every port (holding register n holds n - 1). Shared by the
// native test (libtorvane.so) and the Windows one (Torvane.dll under Wine).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "torvane/driver_interface.h"

namespace port_threads {

constexpr int kTags = 40;
constexpr std::int32_t kStation = 1;

// What one thread met on its port.
struct PortRun {
    long reads = 0;
    long wrong = 0;        // failed reads and wrong values
    long failedOpens = 0;  // OpenDevice or CloseDevice that did not answer 1
    double ms = 0;         // how long the thread took
};

// Opens, scans `scans` times (the first only registers the tags), closes; `cycles` times.
inline PortRun Scan(IDeviceDriver& driver, DeviceConfig& config, int cycles, int scans) {
    PortRun run;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        config.sharedPortHandle = nullptr;
        if (driver.OpenDevice(&config) != 1) {
            ++run.failedOpens;
            continue;
        }
        std::vector<TagAddress> tags;
        for (int n = 1; n <= kTags; ++n) {
            TagAddress tag{};
            tag.dataType = DT_USHORT;
            const std::string text = "4x" + std::to_string(n);
            if (driver.ParseTagAddress(text.c_str(), &tag) != 1) ++run.wrong;
            tags.push_back(tag);
        }
        for (int scan = 0; scan < scans; ++scan) {
            for (TagAddress tag : tags) {
                TagValue value{};
                const std::uint16_t expected = static_cast<std::uint16_t>(tag.address - 1);
                ++run.reads;
                if (driver.ReadTag(&kStation, &tag, &value) != 1 ||
                    (scan > 0 && value.ushortValue != expected))
                    ++run.wrong;
            }
        }
        if (driver.CloseDevice(0) != 1) ++run.failedOpens;
    }
    return run;
}

// OpenDevice and CloseDevice, `cycles` times, with nothing in between.
inline PortRun OpenClose(IDeviceDriver& driver, DeviceConfig& config, int cycles) {
    PortRun run;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        config.sharedPortHandle = nullptr;
        if (driver.OpenDevice(&config) != 1) ++run.failedOpens;
        if (driver.CloseDevice(0) != 1) ++run.failedOpens;
    }
    return run;
}

// Runs `work(i)` on one thread per port i, all at once; what each met, in port order.
// Prints how long all took and the slowest port ("threads: 8 ports, all 412.0 ms, slowest port
// 405.3 ms"), the figure that bench/port_threads_bench.py collects.
inline std::vector<PortRun> OnePerPort(std::size_t ports,
                                       const std::function<PortRun(std::size_t)>& work) {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    std::vector<PortRun> runs(ports);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < ports; ++i) {
        threads.emplace_back([&, i] {
            const auto own = Clock::now();
            runs[i] = work(i);
            runs[i].ms = since(own);
        });
    }
    for (std::thread& thread : threads) thread.join();
    double slowest = 0;
    for (const PortRun& run : runs) slowest = std::max(slowest, run.ms);
    std::printf("threads: %zu ports, all %.1f ms, slowest port %.1f ms\n", ports, since(start),
                slowest);
    return runs;
}

}  // namespace port_threads
