/*
 * Finds the words for a failed open. The module's own record decides only when the line format
 * failed on a device server connection; otherwise PortProblem probes the port, and a port it finds
 * nothing wrong with is reported as refusing the line settings.
 */
#include "host/scan/open_failure.h"

#include "host/command_line/options.h"
#include "host/scan/port_probe.h"
#include "platform/win32_types.h"
#include "torvane/diagnostics_interface.h"

namespace host {
namespace {

std::string LineSettingsText(const Options& options) {
    // The parity index picks a letter and must be 0 to 4; index 2 with 9600, 8 and 1 gives "9600
    // baud 8N1".
    const char parity = "OENMS"[options.parityIndex];
    return std::to_string(options.baud) + " baud " + std::to_string(options.dataBits) + parity +
           std::to_string(options.stopBits);
}

// The module's record of its last open; OPEN_NONE when it keeps none.
OpenFailure ModuleFailure(IDeviceDriver* driver) {
    OpenFailure failure{};
    void* found = nullptr;
    if (driver->QueryInterface(IID_ITorvaneDiagnostics2, &found) != S_OK || found == nullptr)
        return failure;
    auto* diagnostics = static_cast<ITorvaneDiagnostics2*>(found);
    failure.size = sizeof(failure);
    // A record shorter than this struct is dropped whole, so the step and error are never taken
    // from a partly filled one.
    if (diagnostics->GetOpenFailure(&failure) != S_OK || failure.size < sizeof(failure))
        failure = OpenFailure{};
    diagnostics->Release();
    return failure;
}

// What a device server's answer to the line format says.
std::string ServerFormatReason(DWORD error, const Options& options) {
    switch (error) {
        case ERROR_TIMEOUT:
            return "the device server never answered the RFC 2217 option negotiation";
        case ERROR_NETNAME_DELETED:
            return "the device server closed the connection while the line was set";
        default:
            return "the device server refused " + LineSettingsText(options);
    }
}

}  // namespace

std::string OpenFailureReason(IDeviceDriver* driver, const Options& options) {
    const OpenFailure failure = ModuleFailure(driver);
    if (failure.step == OPEN_FORMAT && PortReconnects(options))
        return ServerFormatReason(failure.error, options);
    const std::string problem = PortProblem(options);
    // An empty problem means the device opened for the probe, which leaves the line settings as
    // the thing refused.
    return problem.empty() ? "the port refused " + LineSettingsText(options) : problem;
}

}  // namespace host
