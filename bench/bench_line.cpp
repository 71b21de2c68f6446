/*
 * Builds the whole reply to a read request inside WriteFile and leaves it in pending, from which
 * ReadFile hands it out at readAt. Settings, time-outs and mask are stored and given back; the
 * stored ReadTotalTimeoutConstant also drives the virtual clock when a read falls short. A write
 * must precede the reads that want its reply.
 */
#include "bench/bench_line.h"

#include <algorithm>
#include <cstring>

#include "modbus/modbus_rtu_driver.h"

BOOL BenchLine::GetCommState(HANDLE, DCB* out) {
    *out = dcb;
    return TRUE;
}

BOOL BenchLine::SetCommState(HANDLE, DCB* in) {
    dcb = *in;
    return TRUE;
}

BOOL BenchLine::GetCommTimeouts(HANDLE, COMMTIMEOUTS* out) {
    *out = timeouts;
    return TRUE;
}

BOOL BenchLine::SetCommTimeouts(HANDLE, COMMTIMEOUTS* in) {
    timeouts = *in;
    return TRUE;
}

BOOL BenchLine::SetCommMask(HANDLE, DWORD in) {
    mask = in;
    return TRUE;
}

BOOL BenchLine::GetCommMask(HANDLE, DWORD* out) {
    *out = mask;
    return TRUE;
}

BOOL BenchLine::PurgeComm(HANDLE, DWORD) {
    // Skips the unread bytes but keeps them, so that a repeat of the same request can rewind to
    // them.
    readAt = pending.size();
    return TRUE;
}

BOOL BenchLine::ClearCommError(HANDLE, DWORD* errors, COMSTAT* stat) {
    if (errors) *errors = 0;
    if (stat) {
        *stat = COMSTAT{};
        stat->cbInQue = static_cast<DWORD>(pending.size() - readAt);
    }
    return TRUE;
}

BOOL BenchLine::ReadFile(HANDLE, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED*) {
    // Cannot wrap: readAt grows by at most what is there and goes back to 0 before pending is
    // replaced.
    const std::size_t there = pending.size() - readAt;
    if (there < toRead) now += timeouts.ReadTotalTimeoutConstant;  // waits out the time-out
    const std::size_t n = std::min<std::size_t>(toRead, there);
    std::memcpy(buffer, pending.data() + readAt, n);
    readAt += n;
    if (read) *read = static_cast<DWORD>(n);
    return TRUE;
}

BOOL BenchLine::WriteFile(HANDLE, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED*) {
    const auto* frame = static_cast<const std::uint8_t*>(buffer);
    if (written) *written = toWrite;
    readAt = 0;
    // The length test comes first, so frame[1] is not read from a shorter write.
    if (toWrite != 8 || frame[1] != 3) {
        pending.clear();
        return TRUE;
    }
    if (std::equal(frame, frame + 8, lastRequest.begin())) return TRUE;  // the same reply again
    std::copy(frame, frame + 8, lastRequest.begin());
    // High byte first: 00 1F gives 31 registers, a byte count of 62 and a reply of 67 bytes with
    // its CRC.
    const DWORD quantity = static_cast<DWORD>(frame[4] << 8 | frame[5]);
    pending = {frame[0], 3, static_cast<std::uint8_t>(2 * quantity)};
    for (DWORD i = 0; i < quantity; ++i) {
        pending.push_back(0x12);
        pending.push_back(0x34);
    }
    const std::uint32_t crc =
        ModbusRtuDriver::Crc16(pending.data(), static_cast<std::uint32_t>(pending.size()));
    // Modbus RTU sends the low CRC byte first.
    pending.push_back(static_cast<std::uint8_t>(crc));
    pending.push_back(static_cast<std::uint8_t>(crc >> 8));
    return TRUE;
}
