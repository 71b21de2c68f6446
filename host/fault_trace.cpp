#include "host/fault_trace.h"

#include <chrono>
#include <cstdio>

namespace host {

void TraceFault(const char* direction, std::int32_t station, const std::string& reason) {
    if (reason.empty()) return;
    using namespace std::chrono;
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    std::fprintf(stderr, "%04d-%02u-%02u %02d:%02d:%02d.%03d %s Fault station %d: %s\n",
                 static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                 static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                 static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                 static_cast<int>(time.subseconds().count()), direction, static_cast<int>(station),
                 reason.c_str());
    std::fflush(stderr);
}

}  // namespace host
