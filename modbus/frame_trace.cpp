#include "modbus/frame_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "modbus/modbus_rtu_driver.h"

namespace modbus {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const {
        if (file != stderr) std::fclose(file);
    }
};
using TraceFile = std::unique_ptr<std::FILE, FileCloser>;

TraceFile OpenTraceFile() {
    const char* target = std::getenv("TORVANE_TRACE");
    if (target == nullptr || *target == '\0') return nullptr;
    if (std::strcmp(target, "-") == 0) return TraceFile(stderr);
    return TraceFile(std::fopen(target, "a"));
}

std::string TimeStamp() {
    using namespace std::chrono;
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

void TraceFrameLine(const char* label, const std::uint8_t* data, std::int32_t length) {
    static const TraceFile file = OpenTraceFile();
    if (!file) return;
    const std::int32_t count = data != nullptr && length > 0 ? length : 0;
    std::string line =
        TimeStamp() + ' ' + (label != nullptr ? label : "") + ' ' + std::to_string(count);
    for (std::int32_t i = 0; i < count; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof(hex), " %02X", data[i]);
        line += hex;
    }
    line += '\n';
    std::fputs(line.c_str(), file.get());
    std::fflush(file.get());
}

}  // namespace modbus

void ModbusRtuDriver::TraceFrame(const char* label, const std::uint8_t* data,
                                 std::int32_t length) const {
    modbus::TraceFrameLine(label, data, length);
}
