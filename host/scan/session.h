// One driver object driven in the host's order: station and tag addresses parsed, the device
// opened, tags read scan after scan, one-shot writes, the device closed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/command_line/options.h"
#include "host/tags/tag_entry.h"
#include "host/tags/word_order.h"
#include "torvane/driver_interface.h"

namespace host {

// A tag with the module's parse results; items[0] is the tag itself (with its length), the
// further items are the single addresses of an array, read from the cache the array fills.
struct BoundTag {
    TagEntry entry;
    std::int32_t station = 0;
    std::vector<TagAddress> items;
    // Array items past the last address the module takes: they read as failed, with the
    // module's text from refusing the first of them.
    std::size_t unboundItems = 0;
    std::string unboundStatus;
};

struct Reading {
    bool ok = true;
    std::string status = "OK";  // UTF-8
    std::string reason;         // why a read failed, when the module's diagnostics tell
    std::vector<std::optional<TagValue>> values;  // one per item; all empty when a read failed
};

struct ScanReport {
    std::uint32_t number = 0;  // 0: the registration scan
    double durationMs = 0;
    int failed = 0;
    std::int64_t unixMs = 0;        // start of the scan
    std::vector<Reading> readings;  // one per tag read; all of them when complete
    bool complete = true;           // false when a stop request cut the scan short
    bool portLost = false;          // a read failed because the port was gone
    bool readBack = false;          // the first scan after writes: every value polled after them
};

struct WriteOutcome {
    bool ok = true;
    std::string status = "OK";
    std::string reason;  // why it failed, when the module's diagnostics tell
};

class Session {
public:
    explicit Session(IDeviceDriver* driver) : driver_(driver) {}

    // ParseStationAddress and ParseTagAddress; a refused text throws UsageError with the
    // module's status text.
    std::int32_t BindStation(const std::string& text, const std::string& argument);
    BoundTag Bind(const TagEntry& entry, std::int32_t defaultStation);
    // As Bind, and refuses a tag whose area the driver's area table marks read only.
    BoundTag BindWritable(const TagEntry& entry, std::int32_t defaultStation);

    // OpenDevice with the line settings; false with the module's status text.
    bool Open(const Options& options, std::string& status);
    ScanReport Scan(const std::vector<BoundTag>& tags, std::uint32_t number);
    WriteOutcome Write(const BoundTag& tag, const TagValue& value);
    // A confirmed write leaves its value in the module's cache, where the next read of the
    // address (as a 16-bit register or a bit) finds it without a request. Taking it off once
    // makes the read-back that follows poll the device.
    void TakeWrittenValue(const BoundTag& tag);
    void Close();
    // With --trace: each failure's reason on standard error, after the module's frame lines.
    void TraceFaults(bool on) { traceFaults_ = on; }
    // 32-bit values read and written in the device's word order.
    void SetWordOrder(WordOrder order) { wordOrder_ = order; }

private:
    std::string StatusText();

    IDeviceDriver* driver_;
    PortSettings settings_{};
    DeviceConfig config_{};
    bool traceFaults_ = false;
    WordOrder wordOrder_ = WordOrder::Module;
};

}  // namespace host
