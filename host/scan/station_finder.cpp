#include "host/scan/station_finder.h"

#include <algorithm>

#include "host/scan/console.h"
#include "host/scan/line_diagnosis.h"

namespace host {

namespace {

// The module's quiet after a failed exchange and one receive step of its wait.
constexpr std::uint32_t kWaitBeyondTimeoutMs = 40 + 10;

enum class Answer { None, Value, Exception };

struct Probe {
    Answer answer = Answer::None;
    std::int32_t exceptionCode = 0;
    bool lateBefore = false;  // the line carried more than this station's answer
};

// One poll of 4x1 (registered before by `registerFirst`).
Probe Ask(IDeviceDriver* driver, std::int32_t station, bool registerFirst) {
    Probe probe;
    TagAddress tag{};
    tag.dataType = DT_USHORT;
    if (driver->ParseTagAddress("4x1", &tag) != 1) {
        driver->GetErrorText();
        return probe;
    }
    TagValue value{};
    if (registerFirst) {
        driver->ReadTag(&station, &tag, &value);  // registers the address, sends nothing
        driver->GetErrorText();
    }
    const std::uint32_t trailingBefore = StationRecord(driver, station).trailingBytes;
    const bool read = driver->ReadTag(&station, &tag, &value) == 1;
    driver->GetErrorText();
    const StationFault fault = LastStationFault(driver, station);
    // What came besides this station's answer or silence: bytes discarded before the request,
    // or a frame that answers nothing, may be the previous station's late answer.
    probe.lateBefore = StationRecord(driver, station).trailingBytes > trailingBefore ||
                       (!read && fault.fault != LF_TIMEOUT && fault.fault != LF_EXCEPTION);
    if (read) {
        probe.answer = Answer::Value;
    } else if (fault.fault == LF_EXCEPTION) {
        probe.answer = Answer::Exception;
        probe.exceptionCode = fault.exceptionCode;
    }
    return probe;
}

void Keep(std::vector<FoundStation>& found, std::int32_t station, const Probe& probe) {
    if (probe.answer != Answer::None) found.push_back({station, probe.exceptionCode});
}

}  // namespace

std::uint32_t SearchTimeoutMs(std::uint32_t timeoutMs) {
    return timeoutMs > kWaitBeyondTimeoutMs ? timeoutMs - kWaitBeyondTimeoutMs : timeoutMs;
}

std::vector<FoundStation> FindStations(Session& session, IDeviceDriver* driver,
                                       const Options& options) {
    std::vector<FoundStation> found;
    std::vector<std::int32_t> askAgain;
    std::int32_t previousSilent = 0;
    for (std::int32_t s = options.findFirst; s <= options.findLast && !StopRequested(); ++s) {
        std::int32_t station = 0;
        if (driver->ParseStationAddress(std::to_string(s).c_str(), &station) != 1) {
            driver->GetErrorText();
            continue;
        }
        const Probe probe = Ask(driver, station, true);
        if (probe.lateBefore && previousSilent != 0) askAgain.push_back(previousSilent);
        Keep(found, station, probe);
        previousSilent = probe.answer == Answer::None ? station : 0;
    }
    if (previousSilent != 0 && !StopRequested()) askAgain.push_back(previousSilent);
    if (askAgain.empty() || SearchTimeoutMs(options.timeoutMs) == options.timeoutMs) return found;

    // The last station's late answer may still come: it finds the port closed, or is purged
    // before the next request.
    session.Close();
    SleepUnlessStopped(kWaitBeyondTimeoutMs);
    std::string status;
    if (!session.Open(options, status)) return found;
    for (const std::int32_t station : askAgain) {
        if (StopRequested()) break;
        Keep(found, station, Ask(driver, station, false));
    }
    std::sort(found.begin(), found.end(),
              [](const FoundStation& a, const FoundStation& b) { return a.station < b.station; });
    return found;
}

std::string FormatFoundStations(const std::vector<FoundStation>& found, std::int32_t first,
                                std::int32_t last, bool json) {
    std::string text = json ? "{\"stations\":[" : "";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const FoundStation& f = found[i];
        if (json) {
            text += std::string(i ? "," : "") + "{\"station\":" + std::to_string(f.station) +
                    ",\"exception\":" +
                    (f.exceptionCode != 0 ? std::to_string(f.exceptionCode) : "null") + "}";
        } else {
            text += "station " + std::to_string(f.station) + " answers" +
                    (f.exceptionCode != 0 ? " with " + FaultText({LF_EXCEPTION, f.exceptionCode})
                                          : std::string()) +
                    "\n";
        }
    }
    if (json)
        return text + "],\"first\":" + std::to_string(first) + ",\"last\":" + std::to_string(last) +
               "}\n";
    return text + std::to_string(found.size()) + " of " + std::to_string(last - first + 1) +
           " stations (" + std::to_string(first) + ".." + std::to_string(last) + ") answer\n";
}

}  // namespace host
