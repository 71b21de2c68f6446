// torvane-sim: a Modbus RTU slave built on libmodbus, on a new pty or on a serial device.
#include <modbus.h>
#include <poll.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "sim/cli.h"
#include "sim/mono_clock.h"
#include "sim/pty.h"
#include "sim/sim_map.h"
#include "sim/sim_options.h"
#include "sim/stop_signals.h"

namespace torvane::sim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + modbus_strerror(errno));
}

struct ModbusFree {
    void operator()(modbus_t* ctx) const {
        modbus_close(ctx);
        modbus_free(ctx);
    }
};
using ModbusPtr = std::unique_ptr<modbus_t, ModbusFree>;

ModbusPtr NewRtu(const SimOptions& o, const std::string& path) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), o.baud, o.parity, o.dataBits, o.stopBits));
    if (!ctx) {
        Fail("modbus_new_rtu " + path);
    }
    return ctx;
}

void LogRequest(const uint8_t* frame, int length) {
    std::string text = "torvane-sim: request";
    for (int i = 0; i < length; ++i) {
        std::array<char, 4> hex{};
        std::snprintf(hex.data(), hex.size(), " %02x", frame[i]);
        text += hex.data();
    }
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Answers requests on a descriptor that someone else owns (the pty master or the opened device).
class RtuServer {
public:
    RtuServer(const SimOptions& o, std::string path, int fd)
        : options_(o), path_(std::move(path)), fd_(fd) {
        Renew();
    }

    // Receives one request (its first byte is waiting) and answers it.
    void ServeRequest(const SimMap& map) {
        std::array<uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> request{};
        const int length = modbus_receive(ctx_.get(), request.data());
        if (length < 0) {
            if (!options_.quiet) {
                std::fprintf(stderr, "torvane-sim: bad request: %s\n", modbus_strerror(errno));
            }
            tcflush(fd_, TCIFLUSH);
            return;
        }
        if (length == 0) {
            // For another station. libmodbus would now take the next frame for that station's
            // reply and drop it; a fresh context serves it.
            Renew();
            return;
        }
        if (!options_.quiet) {
            LogRequest(request.data(), length);
        }
        modbus_reply(ctx_.get(), request.data(), length, map.Get());
    }

private:
    struct Release {
        void operator()(modbus_t* ctx) const {
            modbus_set_socket(ctx, -1);  // borrowed
            modbus_free(ctx);
        }
    };

    void Renew() {
        ModbusPtr fresh = NewRtu(options_, path_);
        if (modbus_set_slave(fresh.get(), options_.station) != 0) {
            Fail("modbus_set_slave");
        }
        // Gap that ends a broken request: four character times, at least 50 ms.
        const CharFormat format{options_.dataBits, options_.parity, options_.stopBits};
        const long gapUs = std::max(50'000L, 4L * format.BitsPerChar() * 1'000'000 / options_.baud);
        modbus_set_byte_timeout(fresh.get(), 0, static_cast<uint32_t>(gapUs));
        modbus_set_socket(fresh.get(), fd_);
        ctx_.reset(fresh.release());
    }

    const SimOptions& options_;
    std::string path_;
    int fd_;
    std::unique_ptr<modbus_t, Release> ctx_;
};

int Run(int argc, char** argv) {
    const SimOptions o = ParseSimOptions(argc, argv);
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
            Fail("cannot open " + o.device);
        }
        fd = modbus_get_socket(device.get());
    }
    RtuServer server(o, o.device.empty() ? pty->Path() : o.device, fd);
    if (pty) {
        std::printf("pty %s\n", pty->Path().c_str());
    } else {
        std::printf("device %s\n", o.device.c_str());
    }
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
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ppoll(&pfd, 1, o.fixed ? nullptr : &wait, stop.UnblockedMask());
        if (ready < 0 && errno != EINTR) {
            throw std::runtime_error(std::string("ppoll: ") + std::strerror(errno));
        }
        if (ready > 0 && (pfd.revents & POLLIN) != 0) {
            server.ServeRequest(map);
        } else if (ready > 0) {
            // The device hung up; look again a little later.
            const timespec pause = ToTimespec(10'000'000);
            ppoll(nullptr, 0, &pause, stop.UnblockedMask());
        }
        const int64_t now = NowNs();
        if (!o.fixed && now >= nextTick) {
            map.Tick(++ticks, (now - start) / 1'000'000);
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
