// The ports that SerialPort objects of this process hold open, so that sharers of one port
// learn when any of them closed it. Safe to call from any thread: the registry takes a lock of
// its own, at open and close only.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/comm_api.h"
#include "serial/line_activity.h"

struct PortLease {
    PortLease(const CommApi* commApi, std::string portName, HANDLE portHandle, HANDLE portEvent)
        : api(commApi), name(std::move(portName)), port(portHandle), event(portEvent), open(true) {}

    const CommApi* api;
    std::string name;
    HANDLE port;
    HANDLE event;
    std::atomic<bool> open;
    LineActivity activity{};
    // The read time-outs last set through a SerialPort; `readKnown` false until then.
    std::atomic<bool> readKnown{false};
    std::atomic<DWORD> readInterval{0};
    std::atomic<DWORD> readMultiplier{0};
    std::atomic<DWORD> readConstant{0};
};

namespace PortRegistry {

// Records a freshly opened port.
std::shared_ptr<PortLease> Add(const CommApi& api, const char* name, HANDLE port, HANDLE event);
// The open lease of exactly this port, event and name; null when there is none.
std::shared_ptr<PortLease> Find(const CommApi& api, HANDLE port, HANDLE event, const char* name);
// Marks the lease closed for all its holders and forgets it.
void Close(PortLease& lease);

}  // namespace PortRegistry
