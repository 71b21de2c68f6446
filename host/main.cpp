// torvane-scan: drives the Torvane module through the calls a host makes and prints the tags.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/reply_end.h"
#include "host/command_line/options.h"
#include "host/loader/driver_module.h"
#include "host/output/block_plan.h"
#include "host/output/module_info.h"
#include "host/output/module_plan.h"
#include "host/output/scan_output.h"
#include "host/output/station_stats.h"
#include "host/scan/console.h"
#include "host/scan/open_failure.h"
#include "host/scan/port_probe.h"
#include "host/scan/scan_run.h"
#include "host/scan/session.h"
#include "host/scan/station_finder.h"
#include "host/tags/tag_file.h"
#include "torvane/version.h"

namespace {

using host::kExitFailure;
using host::kExitUsage;

// Hands `code` back unchanged, so a caller can print the reason and return the exit code in one
// statement; warnings pass 0 and drop the result.
int Complain(int code, const std::string& message) {
    std::fprintf(stderr, "torvane-scan: %s\n", message.c_str());
    return code;
}

// Tags of the file come first, then those of the command line, both in their given order. A
// TextError from the tag file becomes a UsageError naming --tags, so Run reports it like any other
// bad argument.
std::vector<host::TagEntry> AllTags(const host::Options& options) {
    std::vector<host::TagEntry> tags;
    if (!options.tagFile.empty()) {
        try {
            tags = host::ReadTagFile(options.tagFile);
        } catch (const host::TextError& error) {
            throw host::UsageError{"--tags", error.message};
        }
    }
    tags.insert(tags.end(), options.tags.begin(), options.tags.end());
    return tags;
}

int Run(const std::vector<std::string>& args) {
    const bool terminal = host::PrepareConsole();
    host::Options options;
    std::vector<host::TagEntry> entries;
    try {
        options = host::ParseOptions(args);
        if (options.help) {
            std::fputs(host::UsageText(), stdout);
            return 0;
        }
        if (options.version) {
            std::puts("torvane-scan " TORVANE_VERSION);
            return 0;
        }
        entries = AllTags(options);
    } catch (const host::UsageError& error) {
        return Complain(kExitUsage, error.argument + ": " + error.message);
    }

    if (!options.replyEnd.empty()) host::SetProcessVariable("TORVANE_REPLY_END", options.replyEnd);
    for (const auto& [variable, value] : options.requestSettings)
        host::SetProcessVariable(variable, value);
    if (!options.echo.empty()) host::SetProcessVariable("TORVANE_ECHO", options.echo);
    if (options.demoteAfter) {
        host::SetProcessVariable("TORVANE_DEMOTE_AFTER", std::to_string(*options.demoteAfter));
    }
    if (options.demoteForMs) {
        host::SetProcessVariable("TORVANE_DEMOTE_FOR_MS", std::to_string(*options.demoteForMs));
    }
    // The module finds the device or device server of \\.\COMn in TORVANE_COM<n>.
    if (!options.devicePath.empty()) {
        host::SetProcessVariable("TORVANE_COM" + std::to_string(options.portIndex + 1),
                                 options.devicePath);
    }

    std::optional<host::DriverModule> module;
    host::DriverRef driver;
    try {
        module.emplace(options.modulePath);
        driver = module->CreateDriver();
    } catch (const host::ModuleError& error) {
        return Complain(kExitFailure, error.message);
    }
    if (options.info) {
        const int port = options.port.empty() ? -1 : options.portIndex;
        std::fputs(host::FormatModuleInfo(*module, driver.get(), port).c_str(), stdout);
        return 0;
    }

    host::Session session(driver.get());
    session.SetWordOrder(options.wordOrder);
    std::vector<host::BoundTag> tags;
    std::vector<host::BoundTag> writeTags;
    try {
        const std::int32_t station = session.BindStation(options.station, "-a");
        for (const auto& entry : entries) tags.push_back(session.Bind(entry, station));
        for (const auto& write : options.writes)
            writeTags.push_back(session.BindWritable(write.tag, station));
    } catch (const host::UsageError& error) {
        return Complain(kExitUsage, error.argument + ": " + error.message);
    }

    // With a number of scans, --plan prints the module's plan after them instead.
    if (options.plan && !options.countGiven) {
        std::fputs(host::FormatBlockPlans(tags, options).c_str(), stdout);
        return 0;
    }

    if (options.trace) {
        host::SetProcessVariable("TORVANE_TRACE", "-");
        session.TraceFaults(true);
    }
    if (const std::string problem = host::TraceFileProblem(); !problem.empty()) {
        Complain(0, "warning: " + problem + "; no frames are traced");
    }
    host::InstallStopHandler();
    std::string status;
    host::Options opening = options;
    if (options.findFirst != 0) opening.timeoutMs = host::SearchTimeoutMs(options.timeoutMs);
    if (!session.Open(opening, status)) {
        const std::string reason = host::OpenFailureReason(driver.get(), options);
        session.Close();
        return Complain(host::kExitPort,
                        "port " + host::PortText(options) + ": " + status + " (" + reason + ")");
    }

    if (options.findFirst != 0) {
        const auto found = host::FindStations(session, driver.get(), options);
        std::fputs(
            host::FormatFoundStations(found, options.findFirst, options.findLast, options.json)
                .c_str(),
            stdout);
        session.Close();
        return found.empty() ? kExitFailure : 0;
    }
    host::ScanPrinter printer(stdout, options.json, terminal && !options.json,
                              ReadReplyEnd(options.portIndex));
    printer.SetWordOrder(options.wordOrder);
    if (options.stats) {
        printer.SetFooter(
            [&driver] { return host::FormatStatsTable(host::ReadStationStats(driver.get())); });
    }
    const host::RunResult result = host::RunSession(session, tags, writeTags, options, printer);
    if (options.stats && !printer.Redraws()) {
        const auto stations = host::ReadStationStats(driver.get());
        std::fputs(
            (options.json ? host::FormatStatsJson(stations) : host::FormatStatsTable(stations))
                .c_str(),
            stdout);
    }
    if (options.plan) {
        const auto plan = host::ReadModulePlan(driver.get());
        if (!plan) {
            Complain(0, "warning: the module does not hand out its plan");
        } else {
            std::fputs(
                (options.json ? host::FormatModulePlanJson(*plan) : host::FormatModulePlan(*plan))
                    .c_str(),
                stdout);
        }
    }
    session.Close();
    if (host::StopSignal() != 0 || result.portGone) {
        Complain(0, host::FormatSummary(result, host::StopSignal()));
    }
    driver.Reset();
    if (!module->CanUnloadNow()) {
        Complain(0, "warning: the module still reports live objects after the last Release");
    }
    return host::ExitCode(result, !tags.empty());
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
