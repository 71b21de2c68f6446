#include "host/scan/station_finder.h"

#include "host/scan/console.h"
#include "host/scan/line_diagnosis.h"

namespace host {

std::vector<FoundStation> FindStations(IDeviceDriver* driver, std::int32_t first,
                                       std::int32_t last) {
    std::vector<FoundStation> found;
    for (std::int32_t station = first; station <= last && !StopRequested(); ++station) {
        std::int32_t number = 0;
        TagAddress tag{};
        tag.dataType = DT_USHORT;
        if (driver->ParseStationAddress(std::to_string(station).c_str(), &number) != 1 ||
            driver->ParseTagAddress("4x1", &tag) != 1) {
            driver->GetErrorText();
            continue;
        }
        TagValue value{};
        driver->ReadTag(&number, &tag, &value);  // registers the address, sends nothing
        driver->GetErrorText();
        if (driver->ReadTag(&number, &tag, &value) == 1) {
            found.push_back({number, 0});
            continue;
        }
        driver->GetErrorText();
        const StationFault fault = LastStationFault(driver, number);
        if (fault.fault == LF_EXCEPTION) found.push_back({number, fault.exceptionCode});
    }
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
