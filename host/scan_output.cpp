#include "host/scan_output.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "host/console.h"
#include "host/tag_value_text.h"

namespace host {
namespace {

// Terminal columns of UTF-8 text: East Asian wide characters take two.
std::size_t DisplayWidth(const std::string& text) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? byte : byte & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        const bool wide =
            (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
            (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
            (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
            (code >= 0xFFE0 && code <= 0xFFE6);
        width += wide ? 2 : 1;
        i += length;
    }
    return width;
}

std::string Pad(const std::string& text, std::size_t width) {
    const std::size_t used = DisplayWidth(text);
    return text + std::string(width > used ? width - used : 0, ' ');
}

// With utc set, 1500 becomes "1970-01-01T00:00:01.500Z"; the local form has the time of day only,
// "HH:MM:SS.500". The "?" stays when the C library cannot convert the time.
std::string TimeText(std::int64_t unixMs, bool utc) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    const std::tm* parts = utc ? std::gmtime(&seconds) : std::localtime(&seconds);
    char text[40] = "?";
    if (parts != nullptr) {
        char head[32];
        std::strftime(head, sizeof(head), utc ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", parts);
        std::snprintf(text, sizeof(text), "%s.%03d%s", head, static_cast<int>(unixMs % 1000),
                      utc ? "Z" : "");
    }
    return text;
}

std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", ms);
    return text;
}

// Length 0 marks a plain tag and gives a bare value; an array gets brackets even with one item, so
// "4x10" may show 7 and "4x10,1" shows [7]. A failed array of three reads [-, -, -] in the table
// and [null,null,null] in JSON.
std::string ValuesText(const BoundTag& tag, const Reading& reading, bool json) {
    std::vector<std::string> items;
    for (const auto& value : reading.values) {
        if (!value) {
            items.push_back(json ? "null" : "-");
        } else {
            items.push_back(json ? FormatJsonValue(tag.entry.dataType, *value)
                                 : FormatValue(tag.entry.dataType, *value));
        }
    }
    if (tag.entry.length == 0) return items.empty() ? std::string() : items.front();
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? (json ? "," : ", ") : "") + items[i];
    return text + "]";
}

std::string AddressText(const BoundTag& tag) { return tag.entry.address; }

// The module's status text, with the reason in English beside it when there is one.
std::string StatusText(const std::string& status, const std::string& reason) {
    return reason.empty() ? status : status + " (" + reason + ")";
}

// Brings its own leading comma, so it must follow another member; without a reason the key is left
// out altogether.
std::string JsonReason(const std::string& reason) {
    return reason.empty() ? std::string() : ",\"reason\":" + JsonString(reason);
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, the bytes of a UTF-8 sequence are negative and would pass the
        // control character test below without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof(escape), "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string FormatTable(const std::vector<BoundTag>& tags, const ScanReport& report) {
    std::vector<std::array<std::string, 6>> rows = {
        {"tag", "station", "address", "type", "value", "status"}};
    for (std::size_t i = 0; i < tags.size() && i < report.readings.size(); ++i) {
        const BoundTag& tag = tags[i];
        const Reading& reading = report.readings[i];
        rows.push_back({tag.entry.name, std::to_string(tag.station), AddressText(tag),
                        DataTypeName(tag.entry.dataType), ValuesText(tag, reading, false),
                        StatusText(reading.status, reading.reason)});
    }
    std::array<std::size_t, 6> widths{};
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string text = "scan " + std::to_string(report.number) + "  " +
                       TimeText(report.unixMs, false) + "  " + Milliseconds(report.durationMs) +
                       " ms  " + std::to_string(report.failed) + " failed\n";
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c + 1 < row.size(); ++c) line += Pad(row[c], widths[c] + 2);
        text += line + row.back() + "\n";
    }
    return text;
}

// Only tags whose reading is not ok get a line of their own, so a faultless registration prints a
// single line.
std::string FormatRegistration(const std::vector<BoundTag>& tags, const ScanReport& report) {
    std::string text = "registration scan: " + std::to_string(tags.size()) +
                       " tags registered in " + Milliseconds(report.durationMs) +
                       " ms, values from scan 1 on\n";
    // A registration scan cut short by a stop is printed too, with fewer readings than tags; the
    // second bound keeps the index inside the readings.
    for (std::size_t i = 0; i < tags.size() && i < report.readings.size(); ++i) {
        if (!report.readings[i].ok) {
            text += "  " + tags[i].entry.name + ": " +
                    StatusText(report.readings[i].status, report.readings[i].reason) + "\n";
        }
    }
    return text;
}

std::string FormatJson(const std::vector<BoundTag>& tags, const ScanReport& report) {
    std::string text = "{\"scan\":" + std::to_string(report.number) +
                       ",\"registration\":" + (report.number == 0 ? "true" : "false") +
                       ",\"time\":" + JsonString(TimeText(report.unixMs, true)) +
                       ",\"duration_ms\":" + Milliseconds(report.durationMs) +
                       ",\"failed\":" + std::to_string(report.failed) + ",\"tags\":[";
    for (std::size_t i = 0; i < tags.size() && i < report.readings.size(); ++i) {
        const BoundTag& tag = tags[i];
        const Reading& reading = report.readings[i];
        text += std::string(i ? "," : "") + "{\"name\":" + JsonString(tag.entry.name) +
                ",\"station\":" + std::to_string(tag.station) +
                ",\"address\":" + JsonString(AddressText(tag)) +
                ",\"type\":" + JsonString(DataTypeName(tag.entry.dataType)) +
                // The registration scan only registers: its zeros are no values.
                (report.number == 0 ? std::string(",\"value\":null,\"registered\":true")
                                    : ",\"value\":" + ValuesText(tag, reading, true)) +
                ",\"ok\":" + (reading.ok ? "true" : "false") +
                ",\"status\":" + JsonString(reading.status) + JsonReason(reading.reason) + "}";
    }
    return text + "]}\n";
}

// The value is the request's own text, and in JSON it is a string even when it looks like a
// number.
std::string FormatWrite(const WriteRequest& request, const WriteOutcome& outcome, bool json) {
    if (json) {
        return "{\"write\":" + JsonString(request.tag.name) +
               ",\"value\":" + JsonString(request.valueText) +
               ",\"ok\":" + (outcome.ok ? "true" : "false") +
               ",\"status\":" + JsonString(outcome.status) + JsonReason(outcome.reason) + "}\n";
    }
    return "write " + request.tag.name + " = " + request.valueText + ": " +
           StatusText(outcome.status, outcome.reason) + "\n";
}

void ScanPrinter::Put(const std::string& text) {
    std::fputs(text.c_str(), out_);
    // Flushed after each piece, so a reader at the other end of a pipe sees a scan as soon as it
    // is printed.
    std::fflush(out_);
}

void ScanPrinter::Registration(const std::vector<BoundTag>& tags, const ScanReport& report) {
    Put(json_ ? FormatJson(tags, report) : FormatRegistration(tags, report));
}

void ScanPrinter::Scan(const std::vector<BoundTag>& tags, const ScanReport& report) {
    if (json_) {
        Put(FormatJson(tags, report));
        return;
    }
    const std::string table = FormatTable(tags, report);
    if (!refresh_) {
        Put(table + "\n");
        return;
    }
    // Back to the top of the previous table, clear to the end of the screen, draw anew.
    RewindLines(out_, tableLines_);
    tableLines_ = static_cast<int>(std::count(table.begin(), table.end(), '\n'));
    Put(table);
}

void ScanPrinter::Write(const WriteRequest& request, const WriteOutcome& outcome) {
    Put(FormatWrite(request, outcome, json_));
    // The write result now stands below the table. Rewinding by the old height would start at the
    // wrong line and wipe the result, so the next table is drawn beneath it.
    tableLines_ = 0;
}

}  // namespace host
