// What torvane-scan prints: a table per scan (refreshed in place on a terminal) or one JSON
// object per scan, plus the registration scan and the write results.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/reply_end.h"
#include "host/scan/session.h"

namespace host {

// The pieces as text, without the terminal control sequences.
// The scan header (and the JSON object) names the reply end when it is set.
std::string FormatTable(const std::vector<BoundTag>& tags, const ScanReport& report,
                        const ReplyEndChoice& replyEnd = {});
std::string FormatRegistration(const std::vector<BoundTag>& tags, const ScanReport& report);
std::string FormatJson(const std::vector<BoundTag>& tags, const ScanReport& report,
                       const ReplyEndChoice& replyEnd = {});
// Under a 32-bit write without a word order, a note that it reads back with its halves
// exchanged.
std::string FormatWrite(const WriteRequest& request, const WriteOutcome& outcome, bool json,
                        WordOrder order = WordOrder::Module);
std::string JsonString(const std::string& text);

class ScanPrinter {
public:
    // refresh: redraw the table in place (ANSI), for a terminal.
    // replyEnd: what the module uses on the scanned port.
    ScanPrinter(std::FILE* out, bool json, bool refresh, ReplyEndChoice replyEnd = {})
        : out_(out), json_(json), refresh_(refresh), replyEnd_(std::move(replyEnd)) {}

    void Registration(const std::vector<BoundTag>& tags, const ScanReport& report);
    void Scan(const std::vector<BoundTag>& tags, const ScanReport& report);
    void Write(const WriteRequest& request, const WriteOutcome& outcome);
    // Text drawn below each redrawn table, asked for anew at every scan.
    void SetFooter(std::function<std::string()> footer) { footer_ = std::move(footer); }
    bool Redraws() const { return refresh_ && !json_; }
    void SetWordOrder(WordOrder order) { wordOrder_ = order; }

private:
    void Put(const std::string& text);

    std::FILE* out_;
    bool json_;
    bool refresh_;
    ReplyEndChoice replyEnd_;
    WordOrder wordOrder_ = WordOrder::Module;
    std::string onScreen_;  // the table last drawn, empty when there is none to redraw
    std::function<std::string()> footer_;
};

}  // namespace host
