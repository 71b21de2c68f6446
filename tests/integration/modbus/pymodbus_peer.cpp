/*
 * Builds a serial line out of two linked pseudo terminals and puts a Modbus server on its far end.
 * The constructor starts socat, waits for both links, then starts the server with its output on a
 * pipe and blocks until the first line arrives. A failed step returns early and leaves ready
 * false, so callers must ask Ready() first. The destructor works from whatever was started, ending
 * the server before the line it uses.
 */
#include "tests/integration/modbus/pymodbus_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Starts argv[0] with the arguments; its standard output goes to `out` when it is set.
pid_t Spawn(const std::vector<std::string>& args, int out = -1) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (out >= 0) dup2(out, STDOUT_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit leaves the parent's buffered output and exit handlers
    // alone.
    _exit(127);
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child, so no zombie stays behind.
    waitpid(pid, &status, 0);
}

bool WaitFor(const std::filesystem::path& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

PymodbusPeer::PymodbusPeer(const std::string& stations) {
    char pattern[] = "/tmp/torvane-pymodbus-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder = pattern;
    device = folder + "/driver";
    const std::string far = folder + "/server";
    relay =
        Spawn({"/usr/bin/socat", "pty,raw,echo=0,link=" + device, "pty,raw,echo=0,link=" + far});
    if (!WaitFor(device) || !WaitFor(far)) return;

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return;
    server = Spawn({"/usr/bin/python3", PYMODBUS_SERVER, "--port", far, "--stations", stations},
                   pipeEnds[1]);
    // The parent must drop its write end, or fgets would never see the end of the pipe after a
    // failed start.
    close(pipeEnds[1]);
    // The server prints "READY <port>" once it serves; a failed start closes the pipe.
    if (std::FILE* out = fdopen(pipeEnds[0], "r")) {
        char line[256];
        ready = std::fgets(line, sizeof(line), out) != nullptr &&
                std::string(line).rfind("READY", 0) == 0;
        std::fclose(out);
    } else {
        close(pipeEnds[0]);
    }
}

PymodbusPeer::~PymodbusPeer() {
    Stop(server);
    Stop(relay);
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}
