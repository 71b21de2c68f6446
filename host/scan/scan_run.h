// The run after the port is open: the registration scan, the one-shot writes, the live scans
// until the count is reached or a stop is asked for, a lost port reopened with back-off, and
// the exit code that sums it up.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/command_line/options.h"
#include "host/output/scan_output.h"
#include "host/scan/session.h"

namespace host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a read or write failed, or no module
inline constexpr int kExitUsage = 2;
inline constexpr int kExitPort = 3;  // the port cannot be opened, or was lost with --no-reopen

struct RunResult {
    std::uint32_t scans = 0;        // live scans printed
    std::uint32_t failedReads = 0;  // failed tag reads over those scans
    int lastScanFailed = 0;
    int failedWrites = 0;
    std::uint32_t portLosses = 0;
    bool cutShort = false;  // a stop came in the middle of a scan
    bool portGone = false;  // lost with --no-reopen
};

RunResult RunSession(Session& session, const std::vector<BoundTag>& tags,
                     const std::vector<BoundTag>& writeTags, const Options& options,
                     ScanPrinter& printer);

int ExitCode(const RunResult& result, bool hasTags);

// One line for standard error after a run that a signal or a lost port ended.
std::string FormatSummary(const RunResult& result, int stopSignal);

}  // namespace host
