// torvane-mbmaster: a plain libmodbus RTU master that sends a fixed list of read requests, scan
// after scan, and reports each scan's duration as one JSON line. It stands for what a simple
// host or script does instead of Torvane, timed on the same line.
//
//   torvane-mbmaster --device PATH --baud N --requests FILE [--scans N] [--station N]
//                    [--timeout-ms N] [--expect-offset N]
//
// --expect-offset N: register a holds N + a; each scan also counts the register replies taken
// with a wrong value ("wrong").
// FILE holds one request a line: "function start quantity" (function 1, 2, 3 or 4, wire
// addresses from 0).
#include <modbus/modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Request {
    int function = 0;
    int start = 0;
    int quantity = 0;
};

struct Options {
    std::string device;
    int baud = 9600;
    std::string requestFile;
    int scans = 10;
    int station = 1;
    int timeoutMs = 1000;
    int expectOffset = -1;  // -1: values are not checked
};

// Writes to stderr, so stdout carries nothing but the JSON lines.
[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "torvane-mbmaster: %s\n", message.c_str());
    std::exit(2);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) Fail("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--device") {
            options.device = value;
        } else if (arg == "--baud") {
            options.baud = std::atoi(value.c_str());
        } else if (arg == "--requests") {
            options.requestFile = value;
        } else if (arg == "--scans") {
            options.scans = std::atoi(value.c_str());
        } else if (arg == "--station") {
            options.station = std::atoi(value.c_str());
        } else if (arg == "--timeout-ms") {
            options.timeoutMs = std::atoi(value.c_str());
        } else if (arg == "--expect-offset") {
            options.expectOffset = std::atoi(value.c_str());
        } else {
            Fail("unknown option " + arg);
        }
    }
    if (options.device.empty() || options.requestFile.empty() || options.baud <= 0) {
        Fail("usage: torvane-mbmaster --device PATH --baud N --requests FILE [--scans N]");
    }
    return options;
}

std::vector<Request> ReadRequests(const std::string& path) {
    std::ifstream file(path);
    if (!file) Fail("cannot read " + path);
    std::vector<Request> requests;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Request r;
        if (!(fields >> r.function >> r.start >> r.quantity) || r.function < 1 || r.function > 4 ||
            r.quantity < 1 ||
            r.quantity > (r.function <= 2 ? MODBUS_MAX_READ_BITS : MODBUS_MAX_READ_REGISTERS)) {
            Fail("bad request line in " + path + ": " + line);
        }
        requests.push_back(r);
    }
    return requests;
}

// One request; false when it got no valid reply.
bool Send(modbus_t* ctx, const Request& r, std::vector<std::uint8_t>& bits,
          std::vector<std::uint16_t>& registers) {
    // libmodbus returns the count read or -1, so comparing with the quantity catches errors.
    // Functions 1 and 2 store one byte per bit, 3 and 4 one word per register; the default case is
    // function 4, as ReadRequests lets no other number through.
    switch (r.function) {
        case 1:
            return modbus_read_bits(ctx, r.start, r.quantity, bits.data()) == r.quantity;
        case 2:
            return modbus_read_input_bits(ctx, r.start, r.quantity, bits.data()) == r.quantity;
        case 3:
            return modbus_read_registers(ctx, r.start, r.quantity, registers.data()) == r.quantity;
        default:
            return modbus_read_input_registers(ctx, r.start, r.quantity, registers.data()) ==
                   r.quantity;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const std::vector<Request> requests = ReadRequests(options.requestFile);

    std::unique_ptr<modbus_t, decltype(&modbus_free)> ctx(
        modbus_new_rtu(options.device.c_str(), options.baud, 'N', 8, 1), &modbus_free);
    if (!ctx) Fail("cannot make an RTU context: " + std::string(modbus_strerror(errno)));
    modbus_set_slave(ctx.get(), options.station);
    modbus_set_response_timeout(ctx.get(), options.timeoutMs / 1000,
                                (options.timeoutMs % 1000) * 1000);
    if (modbus_connect(ctx.get()) != 0) {
        Fail("cannot open " + options.device + ": " + modbus_strerror(errno));
    }

    std::vector<std::uint8_t> bits(MODBUS_MAX_READ_BITS);
    std::vector<std::uint16_t> registers(MODBUS_MAX_READ_REGISTERS);
    for (int scan = 1; scan <= options.scans; ++scan) {
        int failed = 0;
        int wrong = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Request& r : requests) {
            if (!Send(ctx.get(), r, bits, registers)) {
                ++failed;
            } else if (options.expectOffset >= 0 && r.function >= 3) {
                for (int i = 0; i < r.quantity; ++i) {
                    if (registers[i] != ((options.expectOffset + r.start + i) & 0xFFFF)) {
                        ++wrong;
                        break;
                    }
                }
            }
        }
        const std::chrono::duration<double, std::milli> spent =
            std::chrono::steady_clock::now() - start;
        std::printf(
            "{\"scan\":%d,\"duration_ms\":%.3f,\"requests\":%zu,\"failed\":%d,\"wrong\":%d}\n",
            scan, spent.count(), requests.size(), failed, wrong);
        std::fflush(stdout);
    }
    modbus_close(ctx.get());
    return 0;
}
