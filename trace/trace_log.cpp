/*
 * Writes time-stamped lines to a stream that is chosen on first use and then kept. A null File()
 * means that tracing is off, and both forms of Line then return early; the two-part form joins its
 * texts and passes them to the other.
 */
#include "trace/trace_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace trace {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const {
        // Standard error belongs to the process and must stay open.
        if (file != stderr) std::fclose(file);
    }
};
using TraceFile = std::unique_ptr<std::FILE, FileCloser>;

TraceFile OpenTraceFile() {
    const char* target = std::getenv("TORVANE_TRACE");
    if (target == nullptr || *target == '\0') return nullptr;
    if (std::strcmp(target, "-") == 0) return TraceFile(stderr);
    // A file that cannot be opened gives null, which turns tracing off.
    return TraceFile(std::fopen(target, "a"));
}

std::FILE* File() {
    static const TraceFile file = OpenTraceFile();
    return file.get();
}

std::string TimeStamp() {
    using namespace std::chrono;
    // Cut to milliseconds so that the subseconds are 0 to 999 and fit %03d.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char text[32];
    std::snprintf(
        text, sizeof(text), "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return text;
}

}  // namespace

bool Enabled() { return File() != nullptr; }

void Line(const std::string& text) {
    std::FILE* file = File();
    if (file == nullptr) return;
    const std::string line = TimeStamp() + ' ' + text + '\n';
    // One call for the whole line: stdio locks the stream per call, so threads cannot split each
    // other's lines.
    std::fputs(line.c_str(), file);
    std::fflush(file);
}

void Line(std::string_view port, std::string_view text) {
    if (!Enabled()) return;
    std::string line(port);
    line += ' ';
    line += text;
    Line(line);
}

}  // namespace trace
