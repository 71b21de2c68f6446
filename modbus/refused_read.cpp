// What the wire plan learns from a read the device refused, and the trace lines of its lessons.
#include "modbus/modbus_rtu_driver.h"
#include "modbus/read_route.h"
#include "trace/trace_log.h"

namespace {

enum class Answer { Read, Refused, Failed };

}  // namespace

bool ModbusRtuDriver::LearnFromRefusal(std::int32_t station, const TagAddress& tag,
                                       const modbus::ReadRoute& route, PollCache& cache,
                                       const modbus::BlockRead& read, std::int32_t exceptionCode) {
    if ((exceptionCode != 2 && exceptionCode != 3) || !cache.Learnable(read.first, read.length))
        return false;
    // A read counts as refused only when the same request is refused twice.
    const auto ask = [&](std::uint16_t quantity, int refusals) {
        for (; refusals < 2; ++refusals) {
            const ExchangeOutcome outcome =
                PollBlock(station, route, cache, read.first, quantity, Now());
            if (outcome.fault == LF_NONE) return Answer::Read;
            if (outcome.fault != LF_EXCEPTION || outcome.exceptionCode != exceptionCode)
                return Answer::Failed;
        }
        return Answer::Refused;
    };
    const char* prefix = areaTable[tag.area].prefix;
    const std::string block = std::string("block ") + prefix + std::to_string(read.first + 1) +
                              "," + std::to_string(read.length) + " refused with exception " +
                              std::to_string(exceptionCode);
    const Answer again = ask(read.quantity, 1);
    if (again != Answer::Refused) {
        if (again == Answer::Read && trace::Enabled())
            trace::Line(traceName, block + " once, read when repeated: nothing learned");
        return again == Answer::Read;
    }

    std::vector<WireLesson> learned;
    if (exceptionCode == 3) {
        if (!cache.RefusedSize(read.first, read.quantity, learned)) return false;
    } else {
        // The first item the device refuses: the shortest refused read from the block's start,
        // found by halving (at most 2 requests for each of log2(quantity) steps).
        std::uint16_t good = 0;
        std::uint16_t bad = read.quantity;
        while (bad - good > 1) {
            const auto middle = static_cast<std::uint16_t>(good + (bad - good) / 2);
            const Answer probe = ask(middle, 0);
            if (probe == Answer::Failed) return false;
            (probe == Answer::Refused ? bad : good) = middle;
        }
        cache.RefusedItem(read.first + bad - 1, learned);
    }
    health.CountSplit(station);
    TraceLessons(tag.area, learned, block + ": ");
    return true;
}

void ModbusRtuDriver::TraceLessons(std::int32_t area, const std::vector<WireLesson>& lessons,
                                   const std::string& why) const {
    if (!trace::Enabled()) return;
    for (const WireLesson& lesson : lessons)
        trace::Line(traceName, why + LessonText(lesson, areaTable[area].prefix));
}
