// torvane-sim: a Modbus RTU slave built on libmodbus, on a new pty or on a serial device.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/cli.h"
#include "sim/mono_clock.h"
#include "sim/pty.h"
#include "sim/rtu_server.h"
#include "sim/sim_map.h"
#include "sim/sim_options.h"
#include "sim/stop_signals.h"
#include "sim/tcp_relay.h"

namespace torvane::sim {
namespace {

int Run(int argc, char** argv) {
    const SimOptions o = ParseSimOptions(argc, argv);
    // Both signals are blocked before a descriptor is opened. One that arrives between the Raised
    // check and ppoll stays pending and ends the wait at once, instead of being slept through.
    StopSignals stop;
    SimMap map(o);
    std::optional<Pty> pty;
    std::optional<Symlink> link;
    ModbusPtr device;  // owns the opened device
    int fd = -1;
    if (o.device.empty()) {
        pty.emplace();
        fd = pty->Master();
        if (!o.link.empty()) {
            link.emplace(o.link, pty->Path());
        }
    } else {
        device = NewRtu(o, o.device);
        if (modbus_connect(device.get()) != 0) {
            throw std::runtime_error("cannot open " + o.device + ": " + modbus_strerror(errno));
        }
        fd = modbus_get_socket(device.get());
    }
    // The server borrows fd, so it is declared after the pty and the device: destruction runs
    // backwards and the descriptor outlives it.
    RtuServer server(o, o.device.empty() ? pty->Path() : o.device, fd);
    std::optional<TcpRelay> relay;
    // ParseSimOptions refuses --tcp together with --device, so pty holds a value whenever the port
    // is not 0.
    if (o.tcpPort != 0) relay.emplace(o.tcpPort, pty->Slave());
    if (pty) {
        std::printf("pty %s\n", pty->Path().c_str());
        if (relay) std::printf("tcp 127.0.0.1:%d\n", o.tcpPort);
    } else {
        std::printf("device %s\n", o.device.c_str());
    }
    // Stdout is fully buffered when it is a pipe; without the flush a program waiting there for
    // the path would not get it.
    std::fflush(stdout);

    const int64_t tickNs = int64_t{o.tickMs} * 1'000'000;
    const int64_t start = NowNs();
    int64_t nextTick = start + tickNs;
    uint32_t ticks = 0;
    if (!o.fixed) {
        map.Tick(0, 0);
    }
    while (!stop.Raised()) {
        timespec wait{};
        if (!o.fixed) {
            wait = ToTimespec(std::max<int64_t>(0, nextTick - NowNs()));
        }
        // The served descriptor must stay at index 0, where pfd looks for it; the relay appends
        // its own behind it.
        std::vector<pollfd> fds{pollfd{fd, POLLIN, 0}};
        if (relay) relay->Watch(fds);
        const int ready =
            ppoll(fds.data(), fds.size(), o.fixed ? nullptr : &wait, stop.UnblockedMask());
        const pollfd& pfd = fds[0];
        // EINTR is the normal way out: nothing is served, and the loop condition then sees the
        // stop request.
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("ppoll: ") + std::strerror(errno));
        }
        // A hang-up may come with POLLIN; check it first, or the read would spin on it.
        if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            throw std::runtime_error(o.device + " hung up");  // a pty's own master never does
        }
        if (ready > 0 && (pfd.revents & POLLIN) != 0) {
            server.ServeRequest(map);
        }
        if (ready > 0 && relay) relay->Serve(fds);
        const int64_t now = NowNs();
        if (!o.fixed && now >= nextTick) {
            map.Tick(++ticks, (now - start) / 1'000'000);
            // Ticks keep to the grid of start, so small delays do not add up: with 1000 ms, the
            // tick due at 1000 and run at 1003 is followed by one at 2000. Run at 3500 instead, it
            // is followed by one at once, and the other missed ticks are not made up.
            nextTick = std::max(nextTick + tickNs, now);
        }
    }
    return 0;
}

}  // namespace
}  // namespace torvane::sim

int main(int argc, char** argv) {
    return torvane::sim::RunTool("torvane-sim", [&] { return torvane::sim::Run(argc, argv); });
}
