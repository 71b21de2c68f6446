#include "driver/transaction_steps.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "driver/read_timeouts.h"
#include "driver/request_silence.h"

namespace transaction {
namespace {

constexpr DWORD kTurnaroundMs = 5;
constexpr DWORD kMaxConstantMs = 0xFFFFFFFEu;

// RTS switching on a port that is still open; a port closed by a sharer is left alone.
void EscapeRts(SerialPort& port, DWORD function) {
    if (port.IsOpen()) port.Api().EscapeCommFunction(port.portHandle, function);
}

bool SwitchesRts(std::int32_t portMode) { return portMode == 1 || portMode == 2; }

// Bytes still waiting from before the request cannot answer it: a late reply to an earlier
// request, or a backlog of line noise. They are dropped, so that neither is taken for (or
// crowds out) this request's reply.
void DropStaleInput(SerialPort& port) {
    if (port.IsOpen()) port.Api().PurgeComm(port.portHandle, PURGE_RXCLEAR);
}

}  // namespace

void ClearReply(ByteBuffer& buffer, std::uint32_t* length) {
    buffer.clear();
    *length = 0;
}

void StartReply(ByteBuffer& buffer, std::uint32_t* length) {
    ClearReply(buffer, length);
    buffer.reserve(kLongestFrame);
}

DWORD RoomLeft(const ByteBuffer& buffer) {
    return static_cast<DWORD>(kLongestFrame - buffer.size());
}

DWORD ReadOnto(SerialPort& port, ByteBuffer& buffer, std::uint32_t* length, DWORD want,
               DWORD* got) {
    return ReadOntoWith(buffer, length, want, got, [&](std::uint8_t* into, DWORD count, DWORD* n) {
        return port.Read(into, count, n, nullptr, INFINITE);
    });
}

bool SendRequest(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length,
                 DWORD timeoutMs) {
    SerialPort& port = *driver.port;
    const bool rts = SwitchesRts(driver.portMode);
    DropStaleInput(port);
    if (rts) EscapeRts(port, SETRTS);
    if (port.Write(buffer.data(), *length, nullptr, nullptr, timeoutMs) != 0) {
        ClearReply(buffer, length);
        driver.status.Set(ST_WRITE_FAILED);
        return false;
    }
    if (rts) {
        driver.BusyWait(kTurnaroundMs);
        EscapeRts(port, CLRRTS);
    }
    return true;
}

DWORD FirstByteWaitMs(std::uint32_t timeoutMs) {
    const std::uint64_t wait = (std::uint64_t{timeoutMs} / kStepMs + 1) * kStepMs;
    return static_cast<DWORD>(std::min<std::uint64_t>(wait, kMaxConstantMs));
}

SentRequest RememberRequest(SerialDriverBase& driver, const ByteBuffer& buffer,
                            std::uint32_t length) {
    SentRequest sent;
    sent.size = std::min<std::size_t>({length, buffer.size(), sent.bytes.size()});
    std::copy_n(buffer.begin(), sent.size, sent.bytes.begin());
    if (driver.port->IsOpen()) sent.sendAt = driver.port->Api().GetTickCount();
    return sent;
}

EarlyBytes TakeEarlyBytes(SerialDriverBase& driver, SentRequest& sent, DWORD sentAt) {
    SerialPort& port = *driver.port;
    CommApi& api = port.Api();
    // Whole milliseconds, rounded down: a tick taken late by up to 1 ms never eats an answer.
    const DWORD windowMs =
        static_cast<DWORD>(std::uint64_t{sent.size} * driver.characterTimeUs / 1000);
    if (driver.echo || windowMs == 0 || !port.IsOpen()) return {};
    DWORD now = sentAt;
    bool burst = false;        // the bytes came at once, faster than the line carries them
    bool overran = false;      // a byte came only after the window: it may be the answer's
    std::size_t inWindow = 0;  // bytes read surely before the request could have left the wire
    {
        // A byte a read; right after the first, what else is queued tells an echo (a byte per
        // character time) from a whole answer that came at once.
        ReadTimeouts timeouts(port);
        while (now - sent.sendAt < windowMs && sent.earlySize < sent.early.size()) {
            timeouts.Set(windowMs - (now - sent.sendAt));
            DWORD got = 0;
            if (port.Read(sent.early.data() + sent.earlySize, 1, &got, nullptr, INFINITE) != 0)
                return {false, now - sentAt, true};
            now = api.GetTickCount();
            if (got == 0) continue;
            overran = overran || now - sent.sendAt > windowMs + 1;
            if (now - sent.sendAt < windowMs) inWindow = sent.earlySize + 1;
            if (++sent.earlySize == 1) {
                DWORD errors = 0;
                COMSTAT stat{};
                if (!api.ClearCommError(port.portHandle, &errors, &stat)) {
                    port.lastError = api.GetLastError();
                    return {false, now - sentAt, true};
                }
                burst = 2 * std::size_t{stat.cbInQue} >= sent.size;
                if (burst) break;
            }
        }
    }
    const std::size_t n = sent.earlySize;
    const DWORD spentMs = now - sentAt;
    if (n == 0) {
        driver.lineNotes.quietOnWire = true;
        return {false, spentMs};
    }
    const bool echo = !burst && !overran && 2 * n >= sent.size && n <= sent.size &&
                      std::equal(sent.early.begin(), sent.early.begin() + n, sent.bytes.begin());
    if (!echo) {
        // Bytes that came one by one while the request was on the wire are no answer's start,
        // on a line that has shown its wire time.
        if (!burst && port.Activity().wireTimed)
            driver.lineNotes.earlyRun = static_cast<std::uint32_t>(inWindow);
        return {true, spentMs};
    }
    sent.echoedPrefix = n;
    sent.earlySize = 0;
    driver.lineNotes.earlyBytes += static_cast<std::uint32_t>(n);
    driver.lineNotes.echoed = n == sent.size;
    driver.lineNotes.quietOnWire = true;
    return {false, spentMs};
}

void StartReplyWithEarlyBytes(const SentRequest& sent, ByteBuffer& buffer, std::uint32_t* length) {
    StartReply(buffer, length);
    buffer.assign(sent.early.begin(), sent.early.begin() + sent.earlySize);
    *length = static_cast<std::uint32_t>(buffer.size());
}

void TakeEchoTail(SerialDriverBase& driver, const SentRequest& sent, ByteBuffer& buffer,
                  std::uint32_t* length) {
    const std::size_t from = sent.echoedPrefix;
    if (from == 0 || from >= sent.size) return;
    const std::size_t tail = sent.size - from;
    if (buffer.size() < tail ||
        !std::equal(sent.bytes.begin() + from, sent.bytes.begin() + sent.size, buffer.begin()))
        return;
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(tail));
    *length = static_cast<std::uint32_t>(buffer.size());
    driver.lineNotes.earlyBytes += static_cast<std::uint32_t>(tail);
    driver.lineNotes.echoed = true;
}

DWORD ReplyBoundMs(const SerialDriverBase& driver) {
    const std::uint64_t bytes = driver.exchangeShape.longestReply;
    const std::uint64_t wireMs = (bytes * driver.characterTimeUs + 999) / 1000;
    const std::uint64_t stepsMs = (bytes + kChunkSize - 1) / kChunkSize * kStepMs;
    // One step for where the first byte fell between two polls, one for the read that ends it.
    return static_cast<DWORD>(std::max(wireMs, stepsMs) + 2 * kStepMs + kEndingSilenceMs);
}

DWORD ExchangeBoundMs(const SerialDriverBase& driver) {
    const std::uint64_t bound =
        std::uint64_t{FirstByteWaitMs(driver.timeoutMs)} + ReplyBoundMs(driver);
    return static_cast<DWORD>(std::min<std::uint64_t>(bound, kMaxConstantMs));
}

bool TakeEcho(SerialDriverBase& driver, ByteBuffer& buffer, std::uint32_t* length) {
    SerialPort& port = *driver.port;
    const std::size_t size = std::min<std::size_t>(*length, buffer.size());
    std::array<std::uint8_t, kLongestFrame> echo{};
    std::size_t have = 0;
    {
        ReadTimeouts timeouts(port);
        timeouts.Set(FirstByteWaitMs(driver.timeoutMs));
        while (have < size) {
            DWORD got = 0;
            if (port.Read(echo.data() + have, static_cast<DWORD>(size - have), &got, nullptr,
                          INFINITE) != 0 ||
                got == 0)
                break;
            have += got;
        }
    }
    if (have > 0) NoteLineActivity(port);
    const bool same = std::equal(echo.begin(), echo.begin() + have, buffer.begin());
    if (have == size && same) return true;
    driver.lineNotes.collision = !same;
    ClearReply(buffer, length);
    driver.status.Set(ST_WRITE_FAILED);
    return false;
}

}  // namespace transaction
