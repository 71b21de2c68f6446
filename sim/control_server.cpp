/*
 * Serves text commands on a UNIX stream socket from one thread, polling a stop eventfd, the
 * listening socket and the connected clients. The constructor claims the path and already listens,
 * so clients can connect before Run starts and wait in the backlog. Run gathers each client's
 * bytes until a newline, passes the line to the handler and sends the reply back. Stop, called
 * from another thread, reaches Run only through the eventfd.
 */
#include "sim/control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace torvane::sim {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

struct Client {
    UniqueFd fd;
    std::string pending;  // a line not yet complete
};

}  // namespace

ControlServer::ControlServer(std::string path, Handler handler)
    : path_(std::move(path)),
      handler_(std::move(handler)),
      listen_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      stop_(eventfd(0, EFD_CLOEXEC)) {
    sockaddr_un addr{};
    // sun_path must also hold the terminating NUL, so a path as long as the array is already
    // refused; the copy below relies on this.
    if (path_.size() >= sizeof addr.sun_path) {
        throw std::runtime_error("control socket path too long: " + path_);
    }
    if (!listen_.Valid() || !stop_.Valid()) {
        Fail("socket");
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    // Anything but a socket at the path is someone's file: never replaced or removed.
    struct stat st {};
    // lstat looks at the path itself, so a symbolic link is refused too, even one that leads to a
    // socket.
    if (::lstat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        throw std::runtime_error("control socket " + path_ + " exists and is not a socket");
    }
    // A socket file that still answers belongs to a running line; only a dead one is replaced.
    {
        const UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.Valid() &&
            ::connect(probe.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            throw std::runtime_error("control socket " + path_ + " is served by a running line");
        }
    }
    ::unlink(path_.c_str());
    if (::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        Fail("bind " + path_);
    }
    if (::listen(listen_.Get(), 8) != 0) {
        Fail("listen " + path_);
    }
}

ControlServer::~ControlServer() { ::unlink(path_.c_str()); }

void ControlServer::Stop() {
    // The count is never read back, so the eventfd stays readable and Run sees the stop even when
    // it comes before Run or while the handler is busy.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.Get(), &one, sizeof one);
}

void ControlServer::Run() {
    std::vector<Client> clients;
    for (;;) {
        // Rebuilt each round: slots 0 and 1 are the stop and listening descriptors, so clients[i]
        // is polled in slot i + 2.
        std::vector<pollfd> fds{{stop_.Get(), POLLIN, 0}, {listen_.Get(), POLLIN, 0}};
        for (const Client& c : clients) {
            fds.push_back({c.fd.Get(), POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            continue;  // EINTR
        }
        if (fds[0].revents != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            UniqueFd fd(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd.Valid()) {
                clients.push_back({std::move(fd), {}});
            }
        }
        // Clients past the ones polled this round wait for the next round.
        for (size_t i = 0; i + 2 < fds.size(); ++i) {
            if (fds[i + 2].revents == 0) {
                continue;
            }
            Client& c = clients[i];
            char buf[512];
            const ssize_t n = ::read(c.fd.Get(), buf, sizeof buf);
            if (n <= 0) {
                // End of stream or an error. The entry stays until the round is over, since
                // erasing it here would shift later clients away from their poll slots.
                c.fd.Reset();
                continue;
            }
            c.pending.append(buf, static_cast<size_t>(n));
            // One read may hold several lines or part of one: "drop\nsta" runs drop and keeps sta
            // for the next read.
            for (size_t eol; (eol = c.pending.find('\n')) != std::string::npos;) {
                const std::string reply =
                    handler_(std::string_view(c.pending).substr(0, eol)) + "\n";
                c.pending.erase(0, eol + 1);
                [[maybe_unused]] const ssize_t w =
                    ::send(c.fd.Get(), reply.data(), reply.size(), MSG_NOSIGNAL);
            }
            if (c.pending.size() > 4096) {
                c.fd.Reset();  // no line in sight: not a client of ours
            }
        }
        std::erase_if(clients, [](const Client& c) { return !c.fd.Valid(); });
    }
}

}  // namespace torvane::sim
