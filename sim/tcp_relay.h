#pragma once

#include <poll.h>

#include <vector>

#include "sim/unique_fd.h"

namespace torvane::sim {

// RTU over TCP in front of the simulator's pty: a listener on 127.0.0.1:port whose one client
// at a time exchanges raw bytes with the pty's slave end (the slave's own server reads the
// master). A new client replaces the old one, as a device server does.
class TcpRelay {
public:
    // Throws std::runtime_error when the port cannot be listened on.
    TcpRelay(int port, int ptySlave);

    // The descriptors to wait on, appended to `fds`.
    void Watch(std::vector<pollfd>& fds) const;
    // Moves what the descriptors in `fds` (from Watch) have ready.
    void Serve(const std::vector<pollfd>& fds);

private:
    void Forward(int from, int to);

    UniqueFd listener_;
    UniqueFd client_;
    int slave_;
};

}  // namespace torvane::sim
