/*
 * Opens a pseudo-terminal pair in raw mode and plays the device through its master descriptor.
 * Send writes there directly, SendLater does so from helper threads, and Receive polls it against
 * a deadline. The helpers use this object and its descriptor, so they must be joined before either
 * goes away.
 */
#include "tests/support/pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

PtyPair::PtyPair() {
    termios raw{};
    cfmakeraw(&raw);
    char name[128] = {};
    if (openpty(&master, &slave, name, &raw, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path = name;
}

PtyPair::~PtyPair() {
    // Joining comes first, since a sleeping sender still has to write to master.
    Join();
    if (slave >= 0) close(slave);
    HangUp();
}

void PtyPair::Send(const ByteBuffer& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A write may take only part of the bytes, so the loop continues from what was accepted.
        const ssize_t n = write(master, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("pty write failed");
        sent += static_cast<std::size_t>(n);
    }
}

void PtyPair::SendLater(const ByteBuffer& bytes, int delayMs) {
    senders.emplace_back([this, bytes, delayMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Send(bytes);
    });
}

void PtyPair::Join() {
    for (std::thread& t : senders) t.join();
    senders.clear();
}

ByteBuffer PtyPair::Receive(std::size_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole call; arriving bytes don't extend it.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ByteBuffer got;
    while (got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{master, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) break;
        std::uint8_t chunk[256];
        const ssize_t n = read(master, chunk, std::min(sizeof chunk, count - got.size()));
        if (n <= 0) break;
        got.insert(got.end(), chunk, chunk + n);
    }
    return got;
}

void PtyPair::HangUp() {
    if (master >= 0) close(master);
    // Keeps the destructor from closing the descriptor a second time after an explicit HangUp.
    master = -1;
}
