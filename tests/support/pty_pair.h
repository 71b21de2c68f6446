// A pseudo-terminal pair for tests on a real serial stack (POSIX only): the port under test
// opens Path(); the test plays the device on the master side.
//
//   PtyPair pty;
//   setenv("TORVANE_COM5", pty.Path().c_str(), 1);   // "\\.\COM5" now opens it
//   pty.Send({0x01, 0x00});                          // device -> port
//   pty.SendLater({0x02}, 30);                       // the same, 30 ms from now
//   ByteBuffer got = pty.Receive(8, 500);            // port -> device: up to 8 bytes, 500 ms
//
// Both sides are raw. The slave stays open here too, so the port may close and reopen
// without hanging up the line.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "serial/byte_buffer.h"

class PtyPair {
public:
    PtyPair();  // throws std::runtime_error when no pty can be made
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& Path() const { return path; }
    int Master() const { return master; }

    void Send(const ByteBuffer& bytes);
    // Sends from a helper thread after `delayMs`; joined by the destructor or Join().
    void SendLater(const ByteBuffer& bytes, int delayMs);
    void Join();
    // Reads until `count` bytes came or `timeoutMs` passed without them.
    ByteBuffer Receive(std::size_t count, int timeoutMs);
    // Closes the device side: the port sees a hung-up line.
    void HangUp();

private:
    int master = -1;
    int slave = -1;
    std::string path;
    std::vector<std::thread> senders;
};
