// torvane-scan: drives the Torvane module through the calls a host makes and prints the tags.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/driver_module.h"
#include "host/module_info.h"
#include "host/options.h"
#include "host/scan_output.h"
#include "host/session.h"
#include "host/tag_file.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Complain(int code, const std::string& message) {
    std::fprintf(stderr, "torvane-scan: %s\n", message.c_str());
    return code;
}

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

std::string PortText(const host::Options& options) {
    std::string text = "COM" + std::to_string(options.portIndex + 1);
    if (!options.devicePath.empty()) text += " (" + options.devicePath + ")";
    return text;
}

// The live scans: count of them (0: until stopped), one every interval.
void RunScans(host::Session& session, const std::vector<host::BoundTag>& tags,
              const host::Options& options, host::ScanPrinter& printer) {
    using namespace std::chrono;
    for (std::uint32_t n = 1; options.count == 0 || n <= options.count; ++n) {
        if (host::StopRequested()) return;
        const auto start = steady_clock::now();
        printer.Scan(tags, session.Scan(tags, n));
        if (n == options.count) return;
        const auto spent = duration_cast<milliseconds>(steady_clock::now() - start).count();
        if (spent < options.intervalMs) {
            host::SleepUnlessStopped(options.intervalMs - static_cast<std::uint32_t>(spent));
        }
    }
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
        entries = AllTags(options);
    } catch (const host::UsageError& error) {
        return Complain(kExitUsage, error.argument + ": " + error.message);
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
        std::fputs(host::FormatModuleInfo(*module, driver.get()).c_str(), stdout);
        return 0;
    }

    host::Session session(driver.get());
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

    // The module's POSIX comm layer finds the device of \\.\COMn in TORVANE_COM<n>.
    if (!options.devicePath.empty()) {
        host::SetProcessVariable("TORVANE_COM" + std::to_string(options.portIndex + 1),
                                 options.devicePath);
    }
    if (options.trace) host::SetProcessVariable("TORVANE_TRACE", "-");
    std::string status;
    if (!session.Open(options, status)) {
        return Complain(kExitFailure, "port " + PortText(options) + ": " + status);
    }

    host::InstallStopHandler();
    host::ScanPrinter printer(stdout, options.json, terminal && !options.json);
    if (!tags.empty()) printer.Registration(tags, session.Scan(tags, 0));
    bool writeFailed = false;
    for (std::size_t i = 0; i < options.writes.size(); ++i) {
        const host::WriteOutcome outcome = session.Write(writeTags[i], options.writes[i].value);
        writeFailed = writeFailed || !outcome.ok;
        printer.Write(options.writes[i], outcome);
    }
    if (!tags.empty()) RunScans(session, tags, options, printer);

    session.Close();
    driver.Reset();
    if (!module->CanUnloadNow()) {
        Complain(0, "warning: the module still reports live objects after the last Release");
    }
    return writeFailed ? kExitFailure : 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
