#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sim/unique_fd.h"

namespace torvane::sim {

// A UNIX stream socket that takes commands, one per line, from any number of clients and
// answers each with one line. The socket file is removed when the server goes.
class ControlServer {
public:
    using Handler = std::function<std::string(std::string_view)>;

    ControlServer(std::string path, Handler handler);  // throws std::runtime_error
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;
    ~ControlServer();

    // Thread body; returns soon after Stop().
    void Run();
    void Stop();

private:
    std::string path_;
    Handler handler_;
    UniqueFd listen_;
    UniqueFd stop_;
};

}  // namespace torvane::sim
