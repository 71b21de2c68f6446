#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace torvane::simtest {

using namespace std::chrono_literals;

// A child process that the test owns: its stdout comes back through a pipe, its stderr goes to
// a file. The destructor stops it by pid if it is still running (SIGTERM, then SIGKILL).
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::string& stderrPath = "/dev/null");
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // The next line of its stdout, without the newline; nullopt on time-out or end of output.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 5s);
    // Sends `sig` and waits for the exit: the exit code, or -1 (killed by a signal, or still
    // running after `timeout`).
    int Stop(int sig = SIGTERM, std::chrono::milliseconds timeout = 5s);
    // Waits for it to end by itself: the exit code, or -1.
    int Wait(std::chrono::milliseconds timeout = 5s);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

// A temporary folder, removed with its contents when this goes.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The text of a file (empty if it cannot be read).
std::string ReadFile(const std::string& path);

}  // namespace torvane::simtest
