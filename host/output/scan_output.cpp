/*
 * Turns scan reports, the registration scan and write results into text or JSON lines and prints
 * them. The Format functions only build strings; ScanPrinter picks one, writes it and flushes.
 * Tags and readings are paired by index, so both vectors must be in the same order, and the rows
 * stop at the shorter one. When tables are redrawn in place, onScreen_ holds the last one, from
 * which Scan works out how many rows to go back; Write empties it.
 */
#include "host/output/scan_output.h"

#include <algorithm>
#include <ctime>

#include "host/output/text_table.h"
#include "host/scan/console.h"
#include "host/tags/tag_value_text.h"

namespace host {
namespace {

// UTC, as the module's trace lines: "22:13:20.123Z", with the date "2023-11-14T22:13:20.123Z".
std::string TimeText(std::int64_t unixMs, bool withDate) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    const std::tm* parts = std::gmtime(&seconds);
    // Stays "?" when gmtime cannot convert the time and returns null.
    char text[40] = "?";
    if (parts != nullptr) {
        char head[32];
        std::strftime(head, sizeof(head), withDate ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", parts);
        std::snprintf(text, sizeof(text), "%s.%03dZ", head, static_cast<int>(unixMs % 1000));
    }
    return text;
}

// Rounds to one decimal, so 12.34 becomes "12.3". FormatJson inserts the result unquoted, so it
// must stay a bare number without a unit.
std::string Milliseconds(double ms) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f", ms);
    return text;
}

// A missing element keeps its place as "-" or null, so the elements after it don't shift to a
// wrong position.
std::string ValuesText(const BoundTag& tag, const Reading& reading, bool json) {
    std::vector<std::string> items;
    for (const auto& value : reading.values) {
        if (!value) {
            items.push_back(json ? "null" : "-");
        } else {
            items.push_back(json ? FormatJsonValue(tag.entry.dataType, *value, tag.entry.display)
                                 : FormatValue(tag.entry.dataType, *value, tag.entry.display));
        }
    }
    // Length 0 marks a tag that is no array and prints without brackets; an array keeps them even
    // with a single element.
    if (tag.entry.length == 0) return items.empty() ? std::string() : items.front();
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? (json ? "," : ", ") : "") + items[i];
    return text + "]";
}

std::string AddressText(const BoundTag& tag) { return tag.entry.address; }

// Rows the text takes on a terminal of that many columns: a longer line wraps onto more.
int ScreenRows(const std::string& text, int columns) {
    // Counts line ends, so text after the last newline adds no row: the cursor is still on that
    // one.
    int rows = 0;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const auto width = static_cast<int>(DisplayWidth(text.substr(start, end - start)));
        rows += columns > 0 && width > columns ? (width + columns - 1) / columns : 1;
    }
    return rows;
}

// The module's status text, with the reason in English beside it when there is one.
std::string StatusText(const std::string& status, const std::string& reason) {
    return reason.empty() ? status : status + " (" + reason + ")";
}

// Brings its own leading comma, so it can follow another field directly, and without a reason the
// key is left out altogether.
std::string JsonReason(const std::string& reason) {
    return reason.empty() ? std::string() : ",\"reason\":" + JsonString(reason);
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character without this cast.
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

std::string FormatTable(const std::vector<BoundTag>& tags, const ScanReport& report,
                        const ReplyEndChoice& replyEnd) {
    std::vector<std::vector<std::string>> rows = {
        {"tag", "station", "address", "type", "value", "status"}};
    for (std::size_t i = 0; i < tags.size() && i < report.readings.size(); ++i) {
        const BoundTag& tag = tags[i];
        const Reading& reading = report.readings[i];
        rows.push_back({tag.entry.name, std::to_string(tag.station), AddressText(tag),
                        DataTypeName(tag.entry.dataType), ValuesText(tag, reading, false),
                        StatusText(reading.status, reading.reason)});
    }
    // The scan line is put in front of the laid-out columns, not among the rows, so its length
    // does not widen the tag column.
    return "scan " + std::to_string(report.number) + "  " + TimeText(report.unixMs, false) + "  " +
           Milliseconds(report.durationMs) + " ms  " + std::to_string(report.failed) + " failed" +
           (replyEnd.set ? "  reply end " + replyEnd.Describe() : "") +
           (report.readBack ? "  read back from the device after the writes" : "") + "\n" +
           FormatColumns(rows);
}

// Lists only the tags that failed to register; when all succeed the text is the summary line
// alone.
std::string FormatRegistration(const std::vector<BoundTag>& tags, const ScanReport& report) {
    std::string text = "registration scan: " + std::to_string(tags.size()) +
                       (tags.size() == 1 ? " tag" : " tags") + " registered in " +
                       Milliseconds(report.durationMs) + " ms, values from scan 1 on\n";
    for (std::size_t i = 0; i < tags.size() && i < report.readings.size(); ++i) {
        if (!report.readings[i].ok) {
            text += "  " + tags[i].entry.name + ": " +
                    StatusText(report.readings[i].status, report.readings[i].reason) + "\n";
        }
    }
    return text;
}

std::string FormatJson(const std::vector<BoundTag>& tags, const ScanReport& report,
                       const ReplyEndChoice& replyEnd) {
    // Scan number 0 is the registration scan. It sets "registration" to true here, and in the tags
    // below it replaces "value" and "ok" by a null value and "registered".
    std::string text = "{\"scan\":" + std::to_string(report.number) +
                       ",\"registration\":" + (report.number == 0 ? "true" : "false") +
                       ",\"time\":" + JsonString(TimeText(report.unixMs, true)) +
                       ",\"duration_ms\":" + Milliseconds(report.durationMs) +
                       ",\"failed\":" + std::to_string(report.failed) +
                       ",\"read_back\":" + (report.readBack ? "true" : "false") +
                       (replyEnd.set ? ",\"reply_end\":" + JsonString(replyEnd.Describe()) : "") +
                       ",\"tags\":[";
    for (std::size_t i = 0; i < tags.size() && i < report.readings.size(); ++i) {
        const BoundTag& tag = tags[i];
        const Reading& reading = report.readings[i];
        text += std::string(i ? "," : "") + "{\"name\":" + JsonString(tag.entry.name) +
                ",\"station\":" + std::to_string(tag.station) +
                ",\"address\":" + JsonString(AddressText(tag)) +
                ",\"type\":" + JsonString(DataTypeName(tag.entry.dataType)) +
                // The registration scan only registers: its zeros are no values.
                (report.number == 0 ? std::string(",\"value\":null,\"registered\":") +
                                          (reading.ok ? "true" : "false")
                                    : ",\"value\":" + ValuesText(tag, reading, true) +
                                          ",\"ok\":" + (reading.ok ? "true" : "false")) +
                ",\"status\":" + JsonString(reading.status) + JsonReason(reading.reason) + "}";
    }
    return text + "]}\n";
}

// The text form repeats the value as given in valueText, the JSON form formats the converted value
// by the tag's type. The word-order note is for the text form only, so a JSON reader gets nothing
// but the object.
std::string FormatWrite(const WriteRequest& request, const WriteOutcome& outcome, bool json,
                        WordOrder order) {
    const TagEntry& tag = request.tag;
    if (json) {
        return "{\"write\":" + JsonString(tag.name) +
               ",\"value\":" + FormatJsonValue(tag.dataType, request.value, tag.display) +
               ",\"ok\":" + (outcome.ok ? "true" : "false") +
               ",\"status\":" + JsonString(outcome.status) + JsonReason(outcome.reason) + "}\n";
    }
    std::string text = "write " + tag.name + " = " + request.valueText + ": " +
                       StatusText(outcome.status, outcome.reason) + "\n";
    // With the halves exchanged, a written 0x00010002 reads back as 0x00020001. An explicitly
    // chosen word order suppresses the note.
    if (IsWide(tag.dataType) && order == WordOrder::Module) {
        text +=
            "  note: the module writes 32-bit values high word first but reads them low word "
            "first; read back, this value has its halves exchanged (see --word-order)\n";
    }
    return text;
}

// Output to a pipe or file is buffered in blocks, so without the flush a reader would get a scan's
// result late.
void ScanPrinter::Put(const std::string& text) {
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
}

void ScanPrinter::Registration(const std::vector<BoundTag>& tags, const ScanReport& report) {
    Put(json_ ? FormatJson(tags, report, replyEnd_) : FormatRegistration(tags, report));
}

void ScanPrinter::Scan(const std::vector<BoundTag>& tags, const ScanReport& report) {
    if (json_) {
        Put(FormatJson(tags, report, replyEnd_));
        return;
    }
    // Tables then follow each other with a blank line between them, and the footer is not asked
    // for.
    if (!refresh_) {
        Put(FormatTable(tags, report, replyEnd_) + "\n");
        return;
    }
    // Built before the cursor moves, so the old table stays visible while footer_ runs. The footer
    // is part of the remembered text, so its rows are gone back over as well.
    const std::string table =
        FormatTable(tags, report, replyEnd_) + (footer_ ? "\n" + footer_() : "");
    // Back to the top of the previous table, clear to the end of the screen, draw anew.
    // Its rows at the width the terminal has now: lines wider than that wrapped.
    RewindLines(out_, ScreenRows(onScreen_, TerminalColumns()));
    // Replaced only after the rewind, which needs the rows of the table still on the screen.
    onScreen_ = table;
    Put(table);
}

void ScanPrinter::Write(const WriteRequest& request, const WriteOutcome& outcome) {
    Put(FormatWrite(request, outcome, json_, wordOrder_));
    // The result now stands below the table. With nothing remembered, the next Scan has 0 rows to
    // go back and draws underneath instead of over the result.
    onScreen_.clear();
}

}  // namespace host
