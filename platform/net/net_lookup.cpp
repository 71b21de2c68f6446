#include "platform/net/net_lookup.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "trace/trace_log.h"

namespace net {

namespace {

// Shared by the caller and the lookup thread; whoever is last frees the result.
struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int code = 0;
    addrinfo* result = nullptr;

    ~Lookup() {
        if (result) freeaddrinfo(result);
    }
};

// Waits for the lookup until `deadline`; false when it did not finish in time.
bool Resolve(const Address& address, LookupClock::time_point deadline, std::shared_ptr<Lookup>& out) {
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host = address.host, service = address.service] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
            addrinfo* result = nullptr;
            const int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &result);
            const std::lock_guard lock(lookup->mutex);
            lookup->code = code;
            lookup->result = result;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) return false;
    out = lookup;
    return true;
}

}  // namespace

bool ConnectFirst(const Address& address, DWORD timeoutMs, DWORD& error, const Attempt& attempt) {
    const auto deadline = LookupClock::now() + std::chrono::milliseconds(timeoutMs);
    std::shared_ptr<Lookup> lookup;
    bool connected = false;
    if (!Resolve(address, deadline, lookup)) {
        error = ERROR_TIMEOUT;
    } else if (lookup->code != 0 || lookup->result == nullptr) {
        error = ERROR_HOST_UNREACHABLE;
    } else {
        for (const addrinfo* ai = lookup->result; ai && !connected; ai = ai->ai_next)
            connected = attempt(*ai, deadline, error);
    }
    if (!connected) trace::Line("Connect " + Describe(address) + ": " + FailureText(error));
    return connected;
}

}  // namespace net
