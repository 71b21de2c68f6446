/*
 * Answers Modbus RTU requests that come in on an already open descriptor, through libmodbus. Each
 * ServeRequest takes one request, lets the quirks lose or refuse it, and otherwise replies from
 * the map. Renew replaces the libmodbus context while the quirks live on, so their read count and
 * random sequence carry over.
 */
#include "sim/rtu_server.h"

#include <termios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "sim/cli.h"

namespace torvane::sim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + modbus_strerror(errno));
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

}  // namespace

// Returned unconnected; Renew attaches its own descriptor instead.
ModbusPtr NewRtu(const SimOptions& o, const std::string& path) {
    ModbusPtr ctx(modbus_new_rtu(path.c_str(), o.baud, o.parity, o.dataBits, o.stopBits));
    if (!ctx) {
        Fail("modbus_new_rtu " + path);
    }
    return ctx;
}

RtuServer::RtuServer(const SimOptions& o, std::string path, int fd)
    : options_(o), path_(std::move(path)), fd_(fd), quirks_(o) {
    Renew();
}

void RtuServer::ServeRequest(const SimMap& map) {
    std::array<uint8_t, MODBUS_RTU_MAX_ADU_LENGTH> request{};
    const int length = modbus_receive(ctx_.get(), request.data());
    if (length < 0) {
        if (!options_.quiet) {
            std::fprintf(stderr, "torvane-sim: bad request: %s\n", modbus_strerror(errno));
        }
        // Drops what has arrived of the broken frame, which would otherwise be read as the start
        // of the next request.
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
    // Asked first, so a lost request is not counted among the reads and a lost write does not
    // reach the map.
    if (quirks_.LoseReply()) return;
    if (const int code = quirks_.ExceptionFor(request.data(), length); code != 0) {
        modbus_reply_exception(ctx_.get(), request.data(), static_cast<unsigned>(code));
        return;
    }
    modbus_reply(ctx_.get(), request.data(), length, map.Get());
}

void RtuServer::Renew() {
    // Set up in full before it replaces the old one, so a failure here leaves ctx_ as it was.
    ModbusPtr fresh = NewRtu(options_, path_);
    if (modbus_set_slave(fresh.get(), options_.station) != 0) {
        Fail("modbus_set_slave");
    }
    // Gap that ends a broken request: four character times, at least 50 ms.
    const CharFormat format{options_.dataBits, options_.parity, options_.stopBits};
    // At 9600 baud 8N1 four characters take 4,166 µs, so the 50 ms floor applies; at 300 baud they
    // take 133,333 µs.
    const long gapUs = std::max(50'000L, 4L * format.BitsPerChar() * 1'000'000 / options_.baud);
    modbus_set_byte_timeout(fresh.get(), 0, static_cast<uint32_t>(gapUs));
    modbus_set_socket(fresh.get(), fd_);
    ctx_.reset(fresh.release());
}

}  // namespace torvane::sim
