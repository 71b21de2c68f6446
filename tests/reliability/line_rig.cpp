/*
 * Runs a serial line and a slave as child processes and knows which values that slave serves. The
 * line has to be up first, because the slave is given the path of the line's far end; teardown
 * goes the other way round. A stopped process is a null pointer, so after StopLine both StartLine
 * and StartSlave are needed, in that order.
 */
#include "tests/reliability/line_rig.h"

#include <csignal>
#include <stdexcept>

using torvane::simtest::ChildProcess;
using torvane::simtest::LineProcess;
using torvane::simtest::ReadFile;

LineRig::LineRig(SlaveKind kind, int baud) : kind_(kind), baud_(baud), port_(dir_ / "port") {
    StartLine();
    StartSlave();
}

LineRig::~LineRig() {
    slave_.reset();
    line_.reset();
}

void LineRig::StartLine() {
    line_ = std::make_unique<LineProcess>(
        dir_, std::vector<std::string>{"--baud", std::to_string(baud_), "--seed", "11", "--link-a",
                                       port_});
}

void LineRig::StopLine() {
    slave_.reset();
    line_.reset();
}

void LineRig::StartSlave() {
    std::vector<std::string> args;
    std::string ready;
    if (kind_ == SlaveKind::kSim) {
        args = {TORVANE_SIM_EXE,       "--device", DeviceEnd(), "--baud",
                std::to_string(baud_), "--fixed",  "--quiet"};
        ready = "device ";
    } else {
        args = {"/usr/bin/python3", PYMODBUS_SERVER,       "--port",     DeviceEnd(),
                "--baud",           std::to_string(baud_), "--stations", "1"};
        ready = "READY ";
    }
    const std::string errors = dir_ / "slave.err";
    slave_ = std::make_unique<ChildProcess>(args, errors);
    // Waits for the line that announces the slave, so no request is sent before it listens.
    // Silence or any other first line throws with the slave's error output.
    const auto line = slave_->ReadLine(std::chrono::seconds(20));
    if (!line || line->rfind(ready, 0) != 0)
        throw std::runtime_error("the slave did not start: " + ReadFile(errors));
}

void LineRig::StopSlave(int signal) {
    if (slave_) slave_->Stop(signal);
    slave_.reset();
}

// The simulator serves the address itself, so address 7 gives 7, where pymodbus gives 0x4007
// unless the address is listed below.
std::uint16_t LineRig::Holding(int address) const {
    if (kind_ == SlaveKind::kSim) return static_cast<std::uint16_t>(address);
    switch (address) {  // the fixed values of pymodbus_server.py
        case 10:
            return 0x1234;
        case 11:
            return 0x8001;
        case 12:
            return 0x12AB;
        case 13:
            return 0xFFFF;
        case 20:
            return 0x0000;
        case 21:
            return 0x3FC0;
        case 30:
            return 0x5678;
        case 31:
            return 0x1234;
        default:
            return static_cast<std::uint16_t>(0x4000 + address);
    }
}

int LineRig::Coil(int address) const {
    // The simulator sets the odd addresses, pymodbus the multiples of three: coil 6 is 0 on the
    // first and 1 on the second.
    return kind_ == SlaveKind::kSim ? address % 2 : address % 3 == 0 ? 1 : 0;
}
