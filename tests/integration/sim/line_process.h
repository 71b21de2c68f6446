#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace torvane::simtest {

// A torvane-line that the test owns, with its two ends and, if asked for, its control socket.
class LineProcess {
public:
    // `args` go to torvane-line after --control (a socket in `dir`).
    LineProcess(const TempDir& dir, std::vector<std::string> args);

    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }
    // Sends one control command; returns the reply line.
    std::string Control(const std::string& command) const;
    ChildProcess& Process() { return *process_; }

private:
    std::string control_;
    std::unique_ptr<ChildProcess> process_;
    std::string a_;
    std::string b_;
};

}  // namespace torvane::simtest
