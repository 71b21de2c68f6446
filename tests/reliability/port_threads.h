// One thread per port, each driving a driver object of its own through the host interface,
// against torvane-sim's fixed map on every port (holding register n holds n - 1). Shared by the
// native test (libtorvane.so) and the Windows one (Torvane.dll under Wine).
#pragma once

#include <cstdint>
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
inline std::vector<PortRun> OnePerPort(std::size_t ports,
                                       const std::function<PortRun(std::size_t)>& work) {
    std::vector<PortRun> runs(ports);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < ports; ++i) threads.emplace_back([&, i] { runs[i] = work(i); });
    for (std::thread& thread : threads) thread.join();
    return runs;
}

}  // namespace port_threads
