#include "host/scan/console.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace host {
namespace {

volatile std::sig_atomic_t stopSignal = 0;  // the first stop signal, 0 before it

// One write to standard error, safe inside a signal handler.
template <std::size_t N>
void SayNow(const char (&text)[N]) {
#ifdef _WIN32
    [[maybe_unused]] const int written = _write(2, text, N - 1);
#else
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, N - 1);
#endif
}

// The first signal asks the run to stop; a second one ends the process at once.
void OnStopSignal(int signal) {
    if (stopSignal != 0) {
        SayNow("torvane-scan: second stop signal: exiting now\n");
        _exit(128 + signal);
    }
    stopSignal = signal;
    SayNow("torvane-scan: stopping after the current exchange (a second signal exits now)\n");
#ifdef _WIN32
    std::signal(signal, OnStopSignal);  // the C runtime resets the handler before calling it
#endif
}

#ifdef _WIN32
// Ctrl-C and Ctrl-Break arrive on a thread of their own, not as C signals.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    OnStopSignal(SIGINT);
    return TRUE;
}
#endif

}  // namespace

bool PrepareConsole() {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (!_isatty(_fileno(stdout))) return false;
    SetConsoleOutputCP(CP_UTF8);
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0;
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

int TerminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.dwSize.X;
#else
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
#endif
}

void RewindLines(std::FILE* out, int lines) {
    if (lines <= 0) return;
#ifdef _WIN32
    // Consoles that take no ANSI sequences (older Windows, Wine) still have these calls.
    std::fflush(out);
    const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return;
    COORD start = {0, static_cast<SHORT>(std::max(0, info.dwCursorPosition.Y - lines))};
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) *
                        static_cast<DWORD>(info.dwCursorPosition.Y - start.Y + 1);
    DWORD written = 0;
    FillConsoleOutputCharacterA(console, ' ', cells, start, &written);
    SetConsoleCursorPosition(console, start);
#else
    std::fprintf(out, "\x1b[%dA\r\x1b[J", lines);
#endif
}

void SetProcessVariable(const std::string& name, const std::string& value) {
#ifdef _WIN32
    // The C runtime's copy (getenv) and the process block (GetEnvironmentVariable).
    _putenv_s(name.c_str(), value.c_str());
    SetEnvironmentVariableA(name.c_str(), value.c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::string TraceFileProblem() {
    const char* path = std::getenv("TORVANE_TRACE");
    if (path == nullptr || *path == '\0' || std::string(path) == "-") return {};
    // The module appends to the file: so does this check, which leaves its content alone.
    std::FILE* file = std::fopen(path, "a");
    if (file == nullptr) {
        return std::string("TORVANE_TRACE file ") + path +
               " cannot be opened: " + std::strerror(errno);
    }
    std::fclose(file);
    return {};
}

void InstallStopHandler() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
#else
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool StopRequested() { return stopSignal != 0; }

int StopSignal() { return stopSignal; }

void SleepUnlessStopped(std::uint32_t ms) {
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (!StopRequested()) {
        const auto now = steady_clock::now();
        if (now >= end) return;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(end - now, milliseconds(20)));
    }
}

}  // namespace host
