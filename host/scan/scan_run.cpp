/*
 * Drives an opened session: registration scan, writes, then live scans at a fixed interval,
 * gathering counts in a RunResult. Stop requests are polled between steps, and Session::Scan also
 * checks them between items. A lost port is closed, then either ends the run or is retried until
 * it opens or a stop comes. ExitCode and FormatSummary afterwards read only the gathered result
 * and the stop signal.
 */
#include "host/scan/scan_run.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "host/scan/console.h"
#include "host/scan/port_probe.h"

namespace host {
namespace {

constexpr std::uint32_t kFirstReopenDelayMs = 250;
constexpr std::uint32_t kLongestReopenDelayMs = 8000;

void Tell(const std::string& message) {
    std::fprintf(stderr, "torvane-scan: %s\n", message.c_str());
    std::fflush(stderr);
}

// Opens the closed port again, waiting longer after each failed try; false when a stop came
// first.
bool Reopen(Session& session, const Options& options) {
    // The wait comes before each try: 250, 500, 1000, 2000, 4000 and then 8000 ms every time.
    for (std::uint32_t delay = kFirstReopenDelayMs;;
         delay = std::min(2 * delay, kLongestReopenDelayMs)) {
        SleepUnlessStopped(delay);
        // SleepUnlessStopped does not tell why it returned, so the stop is checked before the port
        // is touched again.
        if (StopRequested()) return false;
        std::string status;
        if (session.Open(options, status)) return true;
        session.Close();  // a refused format leaves the port open
    }
}

}  // namespace

RunResult RunSession(Session& session, const std::vector<BoundTag>& tags,
                     const std::vector<BoundTag>& writeTags, const Options& options,
                     ScanPrinter& printer) {
    using namespace std::chrono;
    RunResult result;
    // Scan 0 goes to the printer alone; its failures are not added to the result and cannot change
    // the exit code.
    if (!tags.empty()) printer.Registration(tags, session.Scan(tags, 0));
    for (std::size_t i = 0; i < options.writes.size() && !StopRequested(); ++i) {
        // The tags and options.writes are matched by index, so writeTags needs an entry for each
        // write.
        const WriteOutcome outcome = session.Write(writeTags[i], options.writes[i].value);
        if (outcome.ok)
            session.TakeWrittenValue(writeTags[i]);
        else
            ++result.failedWrites;
        printer.Write(options.writes[i], outcome);
    }
    if (tags.empty()) return result;
    for (std::uint32_t n = 1; options.count == 0 || n <= options.count; ++n) {
        if (StopRequested()) break;
        const auto start = steady_clock::now();
        ScanReport report = session.Scan(tags, n);
        // Only the first live scan is marked as a read-back, and only when writes were configured.
        report.readBack = n == 1 && !options.writes.empty();
        // A scan cut short is neither printed nor counted, as it may lack readings for some tags.
        if (!report.complete) {
            result.cutShort = true;
            break;
        }
        printer.Scan(tags, report);
        ++result.scans;
        result.failedReads += static_cast<std::uint32_t>(report.failed);
        result.lastScanFailed = report.failed;
        // The tests run from cheap to costly: the port is probed only after a failed read, on a
        // port that does not reconnect by itself, when no fault already named the port as lost.
        if (report.failed > 0 && !PortReconnects(options) &&
            (report.portLost || PortMissing(options))) {
            ++result.portLosses;
            // Closed before PortProblem, which opens the device itself and could otherwise find it
            // busy through this session's own handle.
            session.Close();
            const std::string problem = PortProblem(options);
            const std::string lost = "port " + PortText(options) + " lost" +
                                     (problem.empty() ? std::string() : ": " + problem);
            if (!options.reopen) {
                Tell(lost);
                result.portGone = true;
                break;
            }
            Tell(lost + "; reopening until it is back");
            // Only a stop makes Reopen give up, so portGone stays false; the failed scan before it
            // still yields kExitFailure.
            if (!Reopen(session, options)) break;
            Tell("port " + PortText(options) + " reopened");
        }
        if (n == options.count) break;
        // The interval runs from scan start to scan start: 300 ms spent out of 1000 leaves a 700
        // ms sleep. A scan or reopening that took longer is followed by the next scan at once,
        // with no catching up.
        const auto spent = duration_cast<milliseconds>(steady_clock::now() - start).count();
        if (spent < options.intervalMs) {
            SleepUnlessStopped(options.intervalMs - static_cast<std::uint32_t>(spent));
        }
    }
    return result;
}

// A lost port outranks other failures. Failed reads count only from the last scan, so a run that
// recovered by its end exits with kExitOk; having tags but no finished scan is a failure.
int ExitCode(const RunResult& result, bool hasTags) {
    if (result.portGone) return kExitPort;
    if (result.failedWrites > 0 || result.lastScanFailed > 0) return kExitFailure;
    return hasTags && result.scans == 0 ? kExitFailure : kExitOk;
}

// A stop signal takes precedence over a lost port in the opening words, and any signal other than
// SIGTERM is worded as SIGINT.
std::string FormatSummary(const RunResult& result, int stopSignal) {
    std::string text = stopSignal == SIGTERM ? "stopped by SIGTERM: "
                       : stopSignal != 0     ? "stopped by SIGINT: "
                       : result.portGone     ? "port lost: "
                                             : "";
    text += std::to_string(result.scans) + " scans";
    if (result.cutShort) text += " (and one cut short)";
    text += ", " + std::to_string(result.failedReads) + " failed reads, " +
            std::to_string(result.failedWrites) + " failed writes";
    if (result.scans > 0) {
        text += ", last scan " + std::to_string(result.lastScanFailed) + " failed";
    }
    return text;
}

}  // namespace host
