// A real serial line for the module: torvane-line (paced, with its fault control) between the
// module's end, reached through a link that survives restarts of the line, and a slave on the
// far end: torvane-sim (libmodbus, --fixed map) or Debian's pymodbus server. Everything it
// starts it stops by process id.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "child_process.h"
#include "line_process.h"

enum class SlaveKind { kSim, kPymodbus };

class LineRig {
public:
    // Throws std::runtime_error when a part does not start.
    explicit LineRig(SlaveKind kind, int baud = 9600);
    ~LineRig();
    LineRig(const LineRig&) = delete;
    LineRig& operator=(const LineRig&) = delete;

    SlaveKind Kind() const { return kind_; }
    // The module's end of the line.
    const std::string& Port() const { return port_; }
    // The slave's end; a test may play the device there while no slave runs.
    const std::string& DeviceEnd() const { return line_->B(); }
    std::string Control(const std::string& command) const { return line_->Control(command); }

    void StartSlave();
    void StopSlave(int signal);
    // The line goes away with its ptys and the link; the slave is stopped first.
    void StopLine();
    void StartLine();

    // What the slave serves at 0-based wire addresses: holding registers and coils.
    std::uint16_t Holding(int address) const;
    int Coil(int address) const;

private:
    torvane::simtest::TempDir dir_;
    SlaveKind kind_;
    int baud_;
    std::string port_;
    std::unique_ptr<torvane::simtest::LineProcess> line_;
    std::unique_ptr<torvane::simtest::ChildProcess> slave_;
};
