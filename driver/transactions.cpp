// The described request/response transactions of SerialDriverBase (the silence reply end)
// and its turnaround busy-wait.
#include <algorithm>
#include <cstddef>
#include <optional>

#include "driver/request_silence.h"
#include "driver/transaction_steps.h"

using namespace transaction;

namespace {

// Bytes waiting in the input queue; 0 on a closed port or when the query fails. A failed query
// stays in the port's lastError: the port is gone, the station was not silent.
DWORD QueuedBytes(SerialPort& port) {
    if (!port.IsOpen()) return 0;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!port.Api().ClearCommError(port.portHandle, &errors, &stat)) {
        port.lastError = port.Api().GetLastError();
        return 0;
    }
    return stat.cbInQue;
}

// Polls the input queue every 10 ms, at most timeout/10 + 1 times, and no more once the query
// fails (no byte can come); `spentMs` since the send (taking the early bytes) count toward the
// first cycles. Returns the queued count once a byte is there; 0 (buffer emptied,
// ST_WRITE_FAILED) when none came.
DWORD AwaitFirstByte(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length,
                     DWORD spentMs = 0) {
    SerialPort& port = *driver.port;
    const DWORD lastCycle = driver.timeoutMs / kStepMs;
    for (DWORD cycle = spentMs / kStepMs + 1;; ++cycle) {
        port.Api().Sleep(kStepMs - spentMs % kStepMs);
        spentMs = 0;
        const DWORD queued = QueuedBytes(port);
        if (queued > 0) return queued;
        if (cycle > lastCycle || port.lastError != 0) break;
    }
    ClearReply(buffer, length);
    driver.status.Set(ST_WRITE_FAILED);
    return 0;
}

// Collects 10-byte chunks, 10 ms apart, until a chunk read finds nothing or the reply is full.
// With a bound (ms since startAt), a step that could end past it fails the exchange instead.
int CollectChunks(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length,
                  std::optional<DWORD> boundMs = std::nullopt, DWORD startAt = 0) {
    SerialPort& port = *driver.port;
    CommApi& api = port.Api();
    while (RoomLeft(buffer) > 0) {
        if (boundMs && api.GetTickCount() - startAt > *boundMs - kEndingSilenceMs) {
            driver.lineNotes.unended = true;
            driver.status.Set(ST_READ_FAILED);
            return 0;
        }
        api.Sleep(kStepMs);
        DWORD got = 0;
        if (ReadOnto(port, buffer, length, std::min(kChunkSize, RoomLeft(buffer)), &got) != 0) {
            driver.status.Set(ST_READ_FAILED);
            return 0;
        }
        if (got == 0) break;
        if (boundMs) NoteLineActivity(port);
    }
    driver.status.Set(ST_OK);
    return 1;
}

}  // namespace

void SerialDriverBase::BusyWait(std::uint32_t ms) {
    CommApi& api = port->Api();
    const DWORD start = api.GetTickCount();
    while (api.GetTickCount() - start < ms) {
    }
}

int SerialDriverBase::Transact(ByteBuffer& buffer, std::uint32_t* length, std::uint32_t*,
                               std::uint32_t*) {
    if (portDisabled != 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    lineNotes.trailingBytes += AwaitRequestSilence(*this, false);
    SentRequest sent = RememberRequest(*this, buffer, *length);
    if (!SendRequest(*this, buffer, length, kSendTimeoutMs)) return 0;
    if (echo && !TakeEcho(*this, buffer, length)) return 0;
    // Bytes kept from the request's wire time are the first of the reply.
    const DWORD sentAt = port->Api().GetTickCount();
    const EarlyBytes early = TakeEarlyBytes(*this, sent, sentAt);
    if (early.lost) {
        ClearReply(buffer, length);
        status.Set(ST_READ_FAILED);
        return 0;
    }
    if (!early.kept && AwaitFirstByte(*this, buffer, length, early.spentMs) == 0) return 0;
    StartReplyWithEarlyBytes(sent, buffer, length);
    // Bounded from the end of the send, and never tighter than the reply's own time from its
    // first byte: the polls before it may run late on a busy machine.
    const DWORD firstByteMs = port->Api().GetTickCount() - sentAt;
    const DWORD boundMs = std::max(ExchangeBoundMs(*this), firstByteMs + ReplyBoundMs(*this));
    const int result = CollectChunks(*this, buffer, length, boundMs, sentAt);
    TakeEchoTail(*this, sent, buffer, length);
    return result;
}

int SerialDriverBase::TransactUntilTimeout(ByteBuffer& buffer, std::uint32_t* length,
                                           std::uint32_t*, std::uint32_t*) {
    if (portDisabled != 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    if (!SendRequest(*this, buffer, length, kSendTimeoutMs)) return 0;
    CommApi& api = port->Api();
    const DWORD start = api.GetTickCount();
    const DWORD queued = AwaitFirstByte(*this, buffer, length);
    if (queued == 0) return 0;
    StartReply(buffer, length);

    DWORD got = 0;
    if (ReadOnto(*port, buffer, length, std::min(queued, RoomLeft(buffer)), &got) != 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    // Reads on until the response time-out has passed since the end of sending.
    while (RoomLeft(buffer) > 0) {
        api.Sleep(kStepMs);
        const DWORD want = std::min({QueuedBytes(*port), kChunkSize, RoomLeft(buffer)});
        if (ReadOnto(*port, buffer, length, want, &got) != 0) {
            status.Set(ST_READ_FAILED);
            return 0;
        }
        if (got == 0 && api.GetTickCount() - start >= timeoutMs) break;
    }
    status.Set(ST_OK);
    return 1;
}

int SerialDriverBase::TransactOnEvent(ByteBuffer& buffer, std::uint32_t* length,
                                      std::uint32_t* readTimeout, std::uint32_t* writeTimeout) {
    if (portDisabled != 0) {
        status.Set(ST_READ_FAILED);
        return 0;
    }
    if (!SendRequest(*this, buffer, length, writeTimeout ? *writeTimeout : timeoutMs)) return 0;
    if (port->WaitEvent(nullptr, readTimeout ? *readTimeout : timeoutMs) != 0) {
        ClearReply(buffer, length);
        status.Set(ST_READ_FAILED);
        return 0;
    }
    const DWORD events = port->GetEventType();
    StartReply(buffer, length);
    if ((events & EV_RXCHAR) == 0) {
        status.Set(ST_OK);
        return 1;
    }
    return CollectChunks(*this, buffer, length);
}
