#include "serial/port_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

std::mutex& RegistryLock() {
    static std::mutex lock;
    return lock;
}

// Only with RegistryLock held.
std::vector<std::shared_ptr<PortLease>>& OpenLeases() {
    static std::vector<std::shared_ptr<PortLease>> leases;
    return leases;
}

}  // namespace

namespace PortRegistry {

std::shared_ptr<PortLease> Add(const CommApi& api, const char* name, HANDLE port, HANDLE event) {
    auto lease = std::make_shared<PortLease>(&api, name ? name : "", port, event);
    const std::lock_guard lock(RegistryLock());
    OpenLeases().push_back(lease);
    return lease;
}

std::shared_ptr<PortLease> Find(const CommApi& api, HANDLE port, HANDLE event, const char* name) {
    if (port == nullptr || name == nullptr) return nullptr;
    const std::lock_guard lock(RegistryLock());
    for (const auto& lease : OpenLeases()) {
        if (lease->api == &api && lease->port == port && lease->event == event &&
            lease->name == name)
            return lease;
    }
    return nullptr;
}

void Close(PortLease& lease) {
    lease.open = false;
    const std::lock_guard lock(RegistryLock());
    auto& leases = OpenLeases();
    leases.erase(std::remove_if(leases.begin(), leases.end(),
                                [&](const auto& held) { return held.get() == &lease; }),
                 leases.end());
}

}  // namespace PortRegistry
