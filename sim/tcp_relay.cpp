/*
 * Carries raw bytes between one TCP client on the loopback address and the slave end of the pty.
 * The main loop calls Watch to add three descriptors to its poll set, then passes the same set to
 * Serve, which accepts a client or lets Forward move one chunk. Nothing is buffered between calls
 * and no frame boundaries are looked for.
 */
#include "sim/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace torvane::sim {

TcpRelay::TcpRelay(int port, int ptySlave)
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), slave_(ptySlave) {
    const int on = 1;
    setsockopt(listener_.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!listener_.Valid() ||
        ::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.Get(), 1) != 0) {
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                                 std::strerror(errno));
    }
}

void TcpRelay::Watch(std::vector<pollfd>& fds) const {
    fds.push_back(pollfd{listener_.Get(), POLLIN, 0});
    fds.push_back(pollfd{client_.Get(), POLLIN, 0});  // ignored by poll while -1
    fds.push_back(pollfd{slave_, POLLIN, 0});
}

void TcpRelay::Serve(const std::vector<pollfd>& fds) {
    for (const pollfd& p : fds) {
        if (p.revents == 0) continue;
        if (p.fd == listener_.Get()) {
            // The new connection is accepted while the old one is still open, so its descriptor
            // number differs. The old client's entry later in fds then matches no branch and its
            // waiting bytes are not read.
            client_.Reset(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            const int on = 1;
            if (client_.Valid()) setsockopt(client_.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        } else if (p.fd == client_.Get()) {
            Forward(client_.Get(), slave_);
        } else if (p.fd == slave_) {
            Forward(slave_, client_.Get());
        }
    }
}

void TcpRelay::Forward(int from, int to) {
    unsigned char chunk[512];
    // One read per call; anything beyond 512 bytes stays in the kernel, and the next poll reports
    // it again.
    const ssize_t n = ::read(from, chunk, sizeof chunk);
    if (n <= 0) {
        // A read of 0 means the client has closed the connection.
        if (from == client_.Get() && (n == 0 || errno != EINTR)) client_.Reset();
        return;
    }
    // A reply with no client connected is dropped, as on a line nobody listens to.
    if (to == slave_) {
        if (::write(to, chunk, static_cast<size_t>(n)) < 0) return;  // the request is lost
    } else if (to >= 0 && ::send(to, chunk, static_cast<size_t>(n), MSG_NOSIGNAL) < 0) {
        client_.Reset();
    }
}

}  // namespace torvane::sim
