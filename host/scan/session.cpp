/*
 * Wraps the driver: Bind turns tag entries into parsed addresses, Open passes the port settings,
 * and Scan and Write exchange values with those addresses. Driver calls signal success with 1; on
 * any other result the error text is fetched straight away, and for reads and writes the station's
 * line fault is added. Bad configuration is thrown as UsageError, while failures on the line are
 * returned in the reports.
 */
#include "host/scan/session.h"

#include <chrono>
#include <cstring>

#include "host/output/gbk_text.h"
#include "host/scan/console.h"
#include "host/scan/fault_trace.h"
#include "host/scan/line_diagnosis.h"
#include "host/tags/address_limits.h"

namespace host {

std::string Session::StatusText() {
    const char* text = driver_->GetErrorText();
    // The module's text is GBK and is converted for UTF-8 output; a null pointer becomes "?".
    return text != nullptr ? GbkToUtf8(text) : std::string("?");
}

std::int32_t Session::BindStation(const std::string& text, const std::string& argument) {
    std::int32_t station = 0;
    if (driver_->ParseStationAddress(text.c_str(), &station) != 1) {
        throw UsageError{argument, "station '" + text + "': " + StatusText() +
                                       " (a station is a decimal number 1..254)"};
    }
    return station;
}

// Expands an entry into one parsed address per array item. The first item must parse or this
// throws, so a returned tag has at least one item, which Write, BindWritable and TakeWrittenValue
// rely on when they call front().
BoundTag Session::Bind(const TagEntry& entry, std::int32_t defaultStation) {
    BoundTag bound;
    bound.entry = entry;
    const std::string argument =
        (entry.where.empty() ? std::string() : entry.where + ": ") + "tag '" + entry.name + "'";
    bound.station = entry.station.empty() ? defaultStation : BindStation(entry.station, argument);
    // A length of 0 or 1 means a single item.
    const int count = entry.length > 1 ? entry.length : 1;
    for (int k = 0; k < count; ++k) {
        const std::string text = k == 0 ? ModuleAddress(entry) : ItemAddress(entry, k);
        TagAddress tag{};
        tag.dataType = entry.dataType;
        if (driver_->ParseTagAddress(text.c_str(), &tag) != 1) {
            if (k > 0) {  // the array runs past the module's last address
                // Items before k stay bound: with length 10 and a failure at k = 7, seven items
                // are kept and three are counted as unbound.
                bound.unboundItems = static_cast<std::size_t>(count - k);
                bound.unboundStatus = StatusText();
                break;
            }
            throw UsageError{argument, "address '" + text + "' as " + DataTypeName(entry.dataType) +
                                           ": " + StatusText() + " (" + AddressLimits(text) + ")"};
        }
        bound.items.push_back(tag);
    }
    return bound;
}

BoundTag Session::BindWritable(const TagEntry& entry, std::int32_t defaultStation) {
    BoundTag bound = Bind(entry, defaultStation);
    AreaDescriptor* areas = nullptr;
    std::int16_t count = 0;
    driver_->GetRegisterAreas(&areas, &count);
    const std::int16_t area = bound.items.front().area;
    // Refuses the tag only when the area table has an entry for it whose access lacks bit 2;
    // without a table, or with an area outside it, the check passes. Only the first item is looked
    // at.
    if (areas != nullptr && area >= 0 && area < count && (areas[area].access & 2) == 0) {
        const AreaDescriptor& descriptor = areas[area];
        throw UsageError{"--write",
                         "tag '" + entry.name + "': area " +
                             std::string(descriptor.prefix,
                                         strnlen(descriptor.prefix, sizeof(descriptor.prefix))) +
                             " is read only"};
    }
    return bound;
}

// Both structs are reset first, so nothing carries over from an earlier open. They are members, so
// the pointer in config_ outlives this call, and settings_.portIndex later labels the trace lines.
bool Session::Open(const Options& options, std::string& status) {
    settings_ = PortSettings{};
    settings_.portIndex = options.portIndex;
    settings_.baudIndex = options.baudIndex;
    settings_.dataBits8 = options.dataBits == 8 ? 1 : 0;
    settings_.twoStopBits = options.stopBits == 2 ? 1 : 0;
    settings_.parityIndex = options.parityIndex;
    settings_.portMode = options.rs485 ? 1 : 0;
    settings_.timeoutMs = options.timeoutMs;
    config_ = DeviceConfig{};
    config_.portSettings = &settings_;
    if (driver_->OpenDevice(&config_) == 1) return true;
    status = StatusText();
    return false;
}

// Reads the tags in order and adds one reading per tag, so readings line up with tags by index. A
// stop ends the scan with complete set to false and drops the tag in progress, leaving fewer
// readings than tags.
ScanReport Session::Scan(const std::vector<BoundTag>& tags, std::uint32_t number) {
    using namespace std::chrono;
    ScanReport report;
    report.number = number;
    report.unixMs = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // The wall clock stamps the scan, while the steady clock measures it, so a clock change cannot
    // distort the duration.
    const auto start = steady_clock::now();
    for (const BoundTag& tag : tags) {
        Reading reading;
        for (const TagAddress& item : tag.items) {
            // A stop waits for the module call in progress, never for the rest of the scan.
            if (StopRequested()) {
                report.complete = false;
                break;
            }
            TagValue value{};
            // A copy goes to the driver, so the bound address stays as Bind made it for the next
            // scan.
            TagAddress address = item;
            if (driver_->ReadTag(&tag.station, &address, &value) == 1) {
                reading.values.emplace_back(FromModule(tag.entry.dataType, value, wordOrder_));
                continue;
            }
            reading.ok = false;
            // Taken before LastStationFault, which makes further calls into the driver.
            reading.status = StatusText();
            const StationFault fault = LastStationFault(driver_, tag.station);
            reading.reason = FaultText(fault);
            if (traceFaults_) TraceFault(settings_.portIndex, "Read", tag.station, reading.reason);
            // Once set, the flag stays set for the rest of the scan, even if later tags read well.
            report.portLost = report.portLost || fault.fault == LF_PORT_LOST;
            break;
        }
        if (!report.complete) break;
        // An array with unbound items fails in every scan, even when its bound items all read
        // well; its reason stays empty, as no exchange failed.
        if (reading.ok && tag.unboundItems > 0) {  // items past the module's last address
            reading.ok = false;
            reading.status = tag.unboundStatus;
        }
        // An array shows values only when all its items were read in this scan: an item that
        // failed leaves the others, which may come from an earlier poll, unshown.
        if (!reading.ok) {
            // Replaces values already read with one empty cell per item, bound or not: 7 bound and
            // 3 unbound give 10. The tag adds one to failed, however many items it has.
            reading.values.assign(tag.items.size() + tag.unboundItems, std::nullopt);
            ++report.failed;
        }
        report.readings.push_back(std::move(reading));
    }
    report.durationMs = duration<double, std::milli>(steady_clock::now() - start).count();
    return report;
}

// Writes the first item only, with the value converted to the module's form on a copy. The reason
// may stay empty when the module records no fault, and TraceFault then prints nothing.
WriteOutcome Session::Write(const BoundTag& tag, const TagValue& value) {
    WriteOutcome outcome;
    TagAddress address = tag.items.front();
    TagValue copy = ToModule(tag.entry.dataType, value, wordOrder_);
    if (driver_->WriteTag(&tag.station, &address, &copy) != 1) {
        outcome.ok = false;
        outcome.status = StatusText();
        outcome.reason = FaultText(LastStationFault(driver_, tag.station));
        if (traceFaults_) TraceFault(settings_.portIndex, "Write", tag.station, outcome.reason);
    }
    return outcome;
}

// Reads the written address once and discards both the value and the error text, so a failure here
// reaches neither the printer nor the counts. Bits keep their type; any other type is read as one
// 16-bit value.
void Session::TakeWrittenValue(const BoundTag& tag) {
    TagAddress address = tag.items.front();
    address.length = 0;
    if (address.dataType != DT_BIT) address.dataType = DT_USHORT;  // the write's 16-bit entry
    TagValue value{};
    driver_->ReadTag(&tag.station, &address, &value);
    driver_->GetErrorText();
}

void Session::Close() { driver_->CloseDevice(0); }

}  // namespace host
