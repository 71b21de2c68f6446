/*
 * Carries out the comm-port calls for network ports: a call looks its handle up in `ports`, then
 * works on that Port under the Port's own mutex. Open connects a Port and starts its reader thread
 * before publishing it in the map; CloseHandle takes it out, aborts its I/O and joins the thread.
 * ReadFile and WaitCommEvent finish at once or leave an Io in the port's list, normally for the
 * reader to complete, while WriteFile leaves nothing pending. The map's mutex is released before a
 * port's mutex is taken, so a slow port does not hold up calls on the others.
 */
#include "platform/win32/win32_net_comm.h"

#include <algorithm>

#include "platform/comm_timeouts.h"
#include "platform/net/net_lookup.h"
#include "platform/win32/win32_net_link.h"
#include "platform/win32/win32_net_port.h"
#include "settings/module_settings.h"

namespace {

using Clock = Win32NetComm::Port::Clock;
using Ms = Win32NetComm::Port::Ms;
using net::Fail;

constexpr DWORD kPurgeFlags = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

}  // namespace

Win32NetComm::Win32NetComm() {
    WSADATA data;
    // A failed start is only remembered here; it surfaces later as ERROR_GEN_FAILURE from Open.
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

std::optional<std::string> Win32NetComm::Mapping(const char* name, int& portIndex) {
    // Written before the checks, so the caller has the index even when the result is empty.
    portIndex = settings::PortIndex(name);
    const settings::Setting mapped = settings::PortMapping(portIndex);
    if (!mapped.Found() || !net::IsNetworkName(mapped.value)) return std::nullopt;
    return mapped.value;
}

// Each early return drops the only reference to the new Port, and ~Port then closes whatever
// handles and socket it had acquired by that point.
HANDLE Win32NetComm::Open(const std::string& mapping, int portIndex) {
    const auto address = net::ParseAddress(mapping);
    if (!address || !started) {
        // An address that does not parse looks like a port that does not exist; a good address
        // without Winsock is a general failure.
        Fail(address ? ERROR_GEN_FAILURE : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<Port>();
    port->remote = *address;
    port->connectTimeoutMs = net::ConnectTimeoutMs(portIndex);
    port->identity = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Auto-reset: a signal set while the reader is busy stays until its next wait, and several
    // merge into one. That is enough, because each pass of the reader goes through the whole I/O
    // list.
    port->wake = ::CreateEventA(nullptr, FALSE, FALSE, nullptr);
    port->socketEvent = WSACreateEvent();
    if (!port->identity || !port->wake || port->socketEvent == WSA_INVALID_EVENT) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = 0;
    const SOCKET s = net::Connect(*address, port->connectTimeoutMs, error);
    if (s == INVALID_SOCKET) {
        Fail(error);
        return INVALID_HANDLE_VALUE;
    }
    port->Attach(s);
    // Greet sends without the port's mutex, which is sound only while neither the reader nor the
    // map knows the port.
    if (address->protocol == net::Protocol::Rfc2217 && !port->Greet()) {
        Fail(ERROR_NETNAME_DELETED);
        return INVALID_HANDLE_VALUE;
    }
    try {
        // The thread gets a raw pointer, since a shared one would let the Port keep itself alive.
        // CloseHandle joins the thread before giving up its reference, so the pointer stays valid.
        port->reader = std::thread([raw = port.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        Fail(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // Read before std::move empties `port`.
    const HANDLE handle = port->identity;
    const std::lock_guard lock(mutex);
    ports.emplace(handle, std::move(port));
    return handle;
}

// The caller shares ownership, so a port that another thread closes in the meantime stays in
// memory until this call is done.
std::shared_ptr<Win32NetComm::Port> Win32NetComm::Find(HANDLE handle) {
    const std::lock_guard lock(mutex);
    const auto it = ports.find(handle);
    return it == ports.end() ? nullptr : it->second;
}

bool Win32NetComm::Owns(HANDLE handle) { return Find(handle) != nullptr; }

BOOL Win32NetComm::SetupComm(HANDLE handle, DWORD inQueue) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    // Zero keeps the present size. A size below what is already queued drops nothing; Pull just
    // stops reading until the queue has shrunk.
    if (inQueue != 0) port->capacity = inQueue;
    return TRUE;
}

BOOL Win32NetComm::GetCommState(HANDLE handle, DCB* dcb) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    *dcb = port->dcb;
    return TRUE;
}

BOOL Win32NetComm::SetCommState(HANDLE handle, DCB* dcb) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
    // A unique_lock, because SendFormat has to release the mutex while it waits for the answers.
    std::unique_lock lock(port->mutex);
    // A lost port only stores the format, and Reconnect sends it later. If the server does not
    // take the format, the old DCB stays in force.
    if (port->telnet && !port->lost) {
        if (const DWORD code = port->SendFormat(*dcb, lock); code != 0) return Fail(code);
    }
    port->dcb = *dcb;
    port->dcb.DCBlength = sizeof(DCB);
    return TRUE;
}

BOOL Win32NetComm::GetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    *timeouts = port->timeouts;
    return TRUE;
}

BOOL Win32NetComm::SetCommTimeouts(HANDLE handle, COMMTIMEOUTS* timeouts) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    // A read already pending keeps the total deadline it was given at its start, but its interval
    // check uses the new values.
    port->timeouts = *timeouts;
    return TRUE;
}

BOOL Win32NetComm::SetCommMask(HANDLE handle, DWORD mask) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    port->mask = mask;
    // Events collected under the old mask are forgotten, so a later wait reports only what happens
    // from here on.
    port->seen = 0;
    // A pending wait ends with no events, as on a serial port.
    for (auto it = port->ios.begin(); it != port->ios.end();) {
        if (it->kind != Port::Kind::Wait) {
            ++it;
            continue;
        }
        *it->eventsOut = 0;
        port->Complete(*it, 0);
        it = port->ios.erase(it);
    }
    return TRUE;
}

BOOL Win32NetComm::GetCommMask(HANDLE handle, DWORD* mask) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!mask) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    *mask = port->mask;
    return TRUE;
}

BOOL Win32NetComm::EscapeCommFunction(HANDLE handle, DWORD function) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    const DWORD code = port->SendControl(function);
    return code == 0 ? TRUE : Fail(code);
}

BOOL Win32NetComm::PurgeComm(HANDLE handle, DWORD flags) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if ((flags & ~kPurgeFlags) != 0) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    // The abort comes before the clear: DropReceived pulls from the socket, and Pull would hand
    // those bytes to a read that is still pending. The TX flags need no work, as no write is ever
    // left pending.
    if (flags & PURGE_RXABORT) port->Abort(true, false);
    if (flags & PURGE_RXCLEAR) port->DropReceived();
    return TRUE;
}

BOOL Win32NetComm::ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* stat) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    // Pulling first makes cbInQue count bytes still in the socket, as far as the queue has room.
    // It can also discover a loss, hence the second look at `lost`.
    if (!port->lost) port->Pull(Clock::now());
    if (port->lost) {  // as a serial port that has gone
        port->lossReported = true;
        return Fail(ERROR_NETNAME_DELETED);
    }
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(port->queue.size());
    }
    return TRUE;
}

BOOL Win32NetComm::WaitCommEvent(HANDLE handle, DWORD* events, OVERLAPPED* overlapped) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!events || !overlapped || !overlapped->hEvent) return Fail(ERROR_INVALID_PARAMETER);
    const std::lock_guard lock(port->mutex);
    if (port->mask == 0) return Fail(ERROR_INVALID_PARAMETER);
    Port::Io io{Port::Kind::Wait, overlapped, nullptr, 0};
    io.eventsOut = events;
    DWORD error = 0;
    // Events already noted in `seen` end the wait here, and so does a lost port, with an error;
    // nothing is queued in either case.
    if (port->Finished(io, Clock::now(), error)) {
        port->Complete(io, error);
        return error == 0 ? TRUE : Fail(error);
    }
    ::ResetEvent(overlapped->hEvent);
    overlapped->Internal = STATUS_PENDING;
    port->ios.push_back(io);
    return Fail(ERROR_IO_PENDING);
}

BOOL Win32NetComm::ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read,
                            OVERLAPPED* overlapped) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!buffer || !overlapped || !overlapped->hEvent) return Fail(ERROR_INVALID_PARAMETER);
    if (read) *read = 0;
    const std::lock_guard lock(port->mutex);
    // On failure Reconnect has already set the last error.
    if (!port->Reconnect()) return FALSE;
    const auto now = Clock::now();
    Port::Io io{Port::Kind::Read, overlapped, static_cast<std::uint8_t*>(buffer), toRead};
    const COMMTIMEOUTS& t = port->timeouts;
    if (const auto ms = comm_timeouts::TotalMs(t.ReadTotalTimeoutMultiplier,
                                               t.ReadTotalTimeoutConstant, toRead))
        io.deadline = now + Ms(*ms);
    // Queued before the pull, so that Pull can fill this read directly, after older reads have had
    // their share.
    port->ios.push_back(io);
    port->Pull(now);
    Port::Io& started = port->ios.back();
    DWORD error = 0;
    if (port->Finished(started, now, error)) {
        port->Complete(started, error);
        // Copied out first, because pop_back destroys the Io that `started` refers to.
        const DWORD done = started.done;
        port->ios.pop_back();
        if (error != 0) return Fail(error);
        if (read) *read = done;
        return TRUE;
    }
    ::ResetEvent(overlapped->hEvent);
    // The mutex is held from the push to this point, so the reader cannot complete the read before
    // its event is reset. The wake makes the reader work out its wait again with the new deadline.
    overlapped->Internal = STATUS_PENDING;
    ::SetEvent(port->wake);
    return Fail(ERROR_IO_PENDING);
}

BOOL Win32NetComm::WriteFile(HANDLE handle, const void* buffer, DWORD toWrite, DWORD* written,
                             OVERLAPPED* overlapped) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if ((!buffer && toWrite > 0) || !overlapped) return Fail(ERROR_INVALID_PARAMETER);
    if (written) *written = 0;
    const std::lock_guard lock(port->mutex);
    if (!port->Reconnect()) return FALSE;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    telnet::Bytes out;
    if (port->telnet)
        telnet::Codec::Escape(bytes, toWrite, out);
    else
        out.assign(bytes, bytes + toWrite);
    if (!port->SendRaw(out)) {
        ::SetEvent(port->wake);
        return Fail(ERROR_NETNAME_DELETED);
    }
    port->seen |= EV_TXEMPTY & port->mask;
    overlapped->Internal = 0;
    // Counts the caller's bytes, not those sent, since escaping can make `out` longer.
    overlapped->InternalHigh = toWrite;
    if (overlapped->hEvent) ::SetEvent(overlapped->hEvent);
    ::SetEvent(port->wake);
    if (written) *written = toWrite;
    return TRUE;
}

BOOL Win32NetComm::GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* transferred,
                                       BOOL wait) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
    for (;;) {
        {
            const std::lock_guard lock(port->mutex);
            // The list decides what is pending, not the event. Completion and removal happen under
            // one hold of the mutex, so a thread woken by the event finds the Io gone once it gets
            // the lock.
            const bool pending =
                std::any_of(port->ios.begin(), port->ios.end(),
                            [&](const Port::Io& io) { return io.overlapped == overlapped; });
            if (!pending) break;
            if (!wait || !overlapped->hEvent) return Fail(ERROR_IO_INCOMPLETE);
        }
        ::WaitForSingleObject(overlapped->hEvent, INFINITE);
    }
    // Stored for failed I/O too, so an aborted read still tells how many bytes it had received.
    if (transferred) *transferred = static_cast<DWORD>(overlapped->InternalHigh);
    if (overlapped->Internal != 0) return Fail(static_cast<DWORD>(overlapped->Internal));
    return TRUE;
}

BOOL Win32NetComm::CancelIo(HANDLE handle) {
    const auto port = Find(handle);
    if (!port) return Fail(ERROR_INVALID_HANDLE);
    const std::lock_guard lock(port->mutex);
    port->Abort(true, true);
    return TRUE;
}

BOOL Win32NetComm::CloseHandle(HANDLE handle) {
    std::shared_ptr<Port> port;
    {
        const std::lock_guard lock(mutex);
        const auto it = ports.find(handle);
        if (it == ports.end()) return Fail(ERROR_INVALID_HANDLE);
        port = it->second;
        // Once erased, the handle is unknown to new calls; the local reference keeps the Port
        // alive until the join is over.
        ports.erase(it);
    }
    {
        const std::lock_guard lock(port->mutex);
        port->stopping = true;
        port->Abort(true, true);
    }
    ::SetEvent(port->wake);
    // Joined with the port's mutex released, because the reader must take it again to see
    // `stopping`.
    if (port->reader.joinable()) port->reader.join();
    return TRUE;
}
