/*
 * Starts torvane-line as a child process, learns the paths of the line's two ends from its first
 * two output lines, and sends it commands over a Unix socket. The constructor blocks until both
 * ends are reported, so A() and B() are filled once it returns. Control opens a new connection per
 * command and keeps nothing between calls.
 */
#include "line_process.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace torvane::simtest {

LineProcess::LineProcess(const TempDir& dir, std::vector<std::string> args)
    : control_(dir / "line.ctl") {
    args.insert(args.begin(), {TORVANE_LINE_EXE, "--control", control_});
    process_ = std::make_unique<ChildProcess>(args, dir / "line.err");
    for (int i = 0; i < 2; ++i) {
        const auto line = process_->ReadLine();
        // A line is a letter, one separator and a path: "a /dev/pts/3" sets a_ to "/dev/pts/3".
        if (!line || line->size() < 3) {
            throw std::runtime_error("no ends from torvane-line: " + ReadFile(dir / "line.err"));
        }
        ((*line)[0] == 'a' ? a_ : b_) = line->substr(2);
    }
}

std::string LineProcess::Control(const std::string& command) const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, control_.c_str(), sizeof addr.sun_path - 1);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const std::string line = command + "\n";
        if (write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            char c = 0;
            while (read(fd, &c, 1) == 1 && c != '\n') {
                reply += c;
            }
        }
    }
    close(fd);
    // An empty reply also stands for a failed connect or write.
    return reply;
}

}  // namespace torvane::simtest
