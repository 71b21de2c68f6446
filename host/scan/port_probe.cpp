/*
 * Probes a port directly, without going through the driver. Each question first settles whether
 * the port maps to a network name: a device server is tested by connecting to it, a local device
 * by opening it or looking up its path. What a probe opens it closes again before returning. The
 * Windows and POSIX halves define the same PortProblem and PortMissing with different system
 * calls.
 */
#include "host/scan/port_probe.h"

#include "host/command_line/options.h"

#include "settings/module_settings.h"
#include "platform/net/net_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>

#include "platform/net/net_lookup.h"
#include "platform/win32/win32_net_link.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/posix_comm_api.h"
#include "platform/posix/posix_net_link.h"
#endif

namespace host {
namespace {

std::string ComName(const Options& options) {
    return "COM" + std::to_string(options.portIndex + 1);
}

// A device server: whether it takes a connection now.
std::string ServerProblem(const std::string& name, int portIndex) {
    // Text that does not parse as an address is reported before any socket is made.
    const auto address = net::ParseAddress(name);
    if (!address) return "no device server address: " + name;
    DWORD error = 0;
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return name + ": " + net::FailureText(0);
    // The connection is only a test and is closed at once; the call is given the port's own
    // connect time-out.
    const SOCKET s = net::Connect(*address, net::ConnectTimeoutMs(portIndex), error);
    const bool connected = s != INVALID_SOCKET;
    if (connected) ::closesocket(s);
    // Balances the WSAStartup above and comes after closesocket, which still needs Winsock
    // running.
    WSACleanup();
#else
    const int fd = net::Connect(*address, net::ConnectTimeoutMs(portIndex), error);
    const bool connected = fd >= 0;
    if (connected) ::close(fd);
#endif
    return connected ? std::string{} : name + ": " + net::FailureText(error);
}

#ifdef _WIN32
// The device prefix is needed for COM10 and above, which CreateFile does not find by the bare
// name.
std::string DeviceName(const Options& options) { return "\\\\.\\" + ComName(options); }

bool NotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
#else
// The device the module's comm layer opens for the port.
std::string DevicePath(const Options& options) {
    return PosixCommApi::DevicePath(ComName(options).c_str());
}
#endif

}  // namespace

bool PortReconnects(const Options& options) {
#ifdef _WIN32
    // On Windows the mapping comes from the module settings; elsewhere the device path itself may
    // be a network name.
    return net::IsNetworkName(settings::PortMapping(options.portIndex).value);
#else
    return net::IsNetworkName(DevicePath(options));
#endif
}

std::string PortText(const Options& options) {
    std::string text = ComName(options);
    if (!options.devicePath.empty()) text += " (" + options.devicePath + ")";
    return text;
}

#ifdef _WIN32

namespace {

enum class ComState { kSerial, kMissing, kBusy, kNoSerialDevice, kOther };

// Opens the port with no sharing, so a port held by anyone, this process included, comes back as
// kBusy. The error is set only when the open fails; kNoSerialDevice leaves it as the caller passed
// it.
ComState ProbeCom(const Options& options, DWORD& error) {
    const HANDLE port = CreateFileA(DeviceName(options).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        if (NotFound(error)) return ComState::kMissing;
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            return ComState::kBusy;
        }
        return ComState::kOther;
    }
    // Wine opens a COM name whose device is gone, and only the comm calls fail on it.
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    const bool serial = GetCommState(port, &dcb) != 0;
    CloseHandle(port);
    return serial ? ComState::kSerial : ComState::kNoSerialDevice;
}

}  // namespace

std::string PortProblem(const Options& options) {
    const settings::Setting mapped = settings::PortMapping(options.portIndex);
    // A mapped network name is tried as a server, because no local COM device need exist for it.
    if (net::IsNetworkName(mapped.value)) return ServerProblem(mapped.value, options.portIndex);
    DWORD error = 0;
    switch (ProbeCom(options, error)) {
        case ComState::kSerial:
            return {};
        case ComState::kMissing:
            return "no such device";
        case ComState::kBusy:
            return "busy (another program has it open)";
        case ComState::kNoSerialDevice:
            return "no serial device behind it (gone, or not a tty)";
        default:
            return "cannot be opened (error " + std::to_string(error) + ")";
    }
}

bool PortMissing(const Options& options) {
    // A device server port never counts as missing, so no connection is tried here.
    if (PortReconnects(options)) return false;
    DWORD error = 0;
    const ComState state = ProbeCom(options, error);
    // Busy counts as present: while the module holds the port, this probe cannot open it, and that
    // must not be taken for a loss.
    return state == ComState::kMissing || state == ComState::kNoSerialDevice;
}

#else

std::string PortProblem(const Options& options) {
    const std::string path = DevicePath(options);
    if (net::IsNetworkName(path)) return ServerProblem(path, options.portIndex);
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the terminal
    // from becoming this process's controlling one.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Several errno values share one answer: a missing path, a device node with no device
        // behind it and a path through a non-directory all read as "no such device".
        switch (errno) {
            case ENOENT:
            case ENXIO:
            case ENODEV:
            case ENOTDIR:
                return "no such device: " + path;
            case EACCES:
            case EPERM:
                return "no permission to open " + path;
            case EBUSY:
                return "busy (another program has " + path + " open)";
            default:
                return path + " cannot be opened (errno " + std::to_string(errno) + ")";
        }
    }
    std::string problem;
    if (isatty(fd) == 0) {
        // The tty test comes first, so a regular file is named as such and never locked. The lock
        // is tried without waiting, and a lock taken here ends when the descriptor is closed
        // below.
        problem = "not a tty: " + path;
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        problem = "busy (another program has " + path + " open)";
    }
    ::close(fd);
    return problem;
}

bool PortMissing(const Options& options) {
    struct stat status {};
    // Looks up the path without opening it, so a port in use is left undisturbed; any stat failure
    // counts as missing.
    return ::stat(DevicePath(options).c_str(), &status) != 0;
}

#endif

}  // namespace host
