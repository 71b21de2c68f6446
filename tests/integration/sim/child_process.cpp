/*
 * Starts a program, collects its stdout through a pipe and ends it by signal; also makes temporary
 * folders and reads whole files. Text that arrives beyond a newline stays in buffered_ for the
 * next ReadLine. Once Wait has reaped the child it keeps the raw status in status_, and Stop looks
 * there first, since the system may give a reaped pid to another process.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace torvane::simtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stderrPath) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy that dup2 makes as
    // stdout does not inherit the flag.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, ReadLine would never see the end of output after the
    // child exits.
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
        close(out_);
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess() {
    // Stop returns -1 for a death by signal as well as for a time-out; an empty status_ means the
    // child is not reaped yet and needs SIGKILL.
    if (Stop(SIGTERM, 2s) == -1 && !status_) {
        kill(pid_, SIGKILL);
        Wait(5s);
    }
    close(out_);
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t eol = buffered_.find('\n');
        if (eol != std::string::npos) {
            std::string line = buffered_.substr(0, eol);
            buffered_.erase(0, eol + 1);
            return line;
        }
        // Worked out anew each round, so output arriving in pieces cannot stretch the time-out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char buf[256];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) {
            return std::nullopt;
        }
        buffered_.append(buf, static_cast<size_t>(n));
    }
}

int ChildProcess::Stop(int sig, std::chrono::milliseconds timeout) {
    if (!status_) {
        kill(pid_, sig);
    }
    return Wait(timeout);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        // WNOHANG returns at once, which lets the loop keep its deadline.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = status;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        } else {
            std::this_thread::sleep_for(5ms);
        }
    }
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-sim-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The overload with an error code does not throw on a failed removal, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace torvane::simtest
