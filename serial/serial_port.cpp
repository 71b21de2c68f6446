#include "serial/serial_port.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "serial/port_registry.h"

namespace {

// The nine EV_ flags from EV_RXCHAR to EV_RING, 0x1 to 0x100, add up to 0x1FF.
constexpr DWORD kDefaultEventMask = 0x1FF;
constexpr DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kInvalidArg = static_cast<DWORD>(E_INVALIDARG);
constexpr DWORD kNoLimit = 0xFFFFFFFFu;

// The read fields of COMMTIMEOUTS for modes 0 (what is there), 1 (the whole count) and
// 2 (the count or 30 ms).
struct ReadMode {
    DWORD interval;
    DWORD multiplier;
    DWORD constant;
};
// An interval of 0xFFFFFFFF with both totals 0 makes a read return at once. The zero row of mode 1
// sets no limit in the driver, so there only the timeoutMs given to Read ends a read that never
// fills.
constexpr ReadMode kReadModes[] = {{kNoLimit, 0, 0}, {0, 0, 0}, {kNoLimit, 0, 30}};

// How long past its own time-outs a read may stay pending before the port ends it: Wine over a
// pty now and then leaves a timed read pending for good; Windows ends it well within this.
constexpr DWORD kReadOverrunMs = 50;

}  // namespace

SerialPort::SerialPort(CommApi& commApi) : api(commApi) {}

SerialPort::~SerialPort() {
    if (IsOpen()) Close();
}

bool SerialPort::IsOpen() {
    // Another object has closed the handles. They are dropped here without CloseHandle, since the
    // system may have given the same values to something else by now.
    if (lease && !lease->open) {
        lease.reset();
        portHandle = nullptr;
        ioEvent = nullptr;
    }
    return portHandle != nullptr;
}

LineActivity& SerialPort::Activity() { return lease ? lease->activity : ownActivity; }

bool SerialPort::Share(HANDLE sharedPort, HANDLE sharedEvent, const char* name) {
    if (IsOpen()) return lease && lease->port == sharedPort && lease->event == sharedEvent;
    lease = PortRegistry::Find(api, sharedPort, sharedEvent, name);
    if (!lease) return false;
    portHandle = sharedPort;
    ioEvent = sharedEvent;
    return true;
}

bool SerialPort::Begin() {
    lastError = 0;
    if (IsOpen()) return true;
    lastError = ERROR_INVALID_HANDLE;
    return false;
}

DWORD SerialPort::TakeLastError() {
    lastError = api.GetLastError();
    return lastError;
}

bool SerialPort::ReadDcb(DCB& dcb) {
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof(DCB);
    if (api.GetCommState(portHandle, &dcb)) return true;
    TakeLastError();
    return false;
}

DWORD SerialPort::WriteDcb(DCB& dcb) {
    if (!api.SetCommState(portHandle, &dcb)) return TakeLastError();
    return lastError;
}

DWORD SerialPort::Open(const char* name, DWORD inQueue, DWORD outQueue) {
    lastError = 0;
    if (IsOpen()) {
        lastError = ERROR_ALREADY_INITIALIZED;
        return lastError;
    }
    const HANDLE handle = api.CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return TakeLastError();
    portHandle = handle;
    // Manual-reset and unsignalled at first: the event stays set once an operation has ended, so a
    // later wait on it still returns.
    ioEvent = api.CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (ioEvent == nullptr) {
        TakeLastError();
        api.CloseHandle(portHandle);
        portHandle = nullptr;
        return lastError;
    }
    // The lease must exist before SetupComm, as the Close on failure gives it up together with
    // both handles.
    lease = PortRegistry::Add(api, name, portHandle, ioEvent);
    if (!api.SetupComm(portHandle, inQueue, outQueue)) {
        // Saved first, because Close makes system calls and sets lastError to 0.
        const DWORD code = api.GetLastError();
        Close();
        lastError = code;
        return lastError;
    }
    SetEventMask(kDefaultEventMask);
    SetFormat(9600, 8, NOPARITY, ONESTOPBIT);
    SetReadTimeouts(0);
    SetHandshake(0);
    api.PurgeComm(portHandle, kPurgeAll);
    return lastError;
}

DWORD SerialPort::Close() {
    // Called for its side effect: handles that a sharer has already closed are nulled, so they are
    // not closed a second time below.
    IsOpen();
    api.EscapeCommFunction(portHandle, CLRDTR);
    lastError = 0;
    if (portHandle == nullptr) return 0;
    if (lease) PortRegistry::Close(*lease);
    lease.reset();
    api.CloseHandle(ioEvent);
    ioEvent = nullptr;
    api.CloseHandle(portHandle);
    portHandle = nullptr;
    return lastError;
}

DWORD SerialPort::SetFormat(DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits) {
    DCB dcb;
    if (!Begin()) return lastError;
    if (!ReadDcb(dcb)) return lastError;
    dcb.BaudRate = baud;
    dcb.ByteSize = dataBits;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    // Kept in step with Parity, as GetParity reports 0 while this flag is off.
    dcb.fParity = parity != NOPARITY ? 1 : 0;
    return WriteDcb(dcb);
}

DWORD SerialPort::SetEventChar(BYTE ch, int addToMask) {
    DCB dcb;
    if (!Begin()) return lastError;
    if (!ReadDcb(dcb)) return lastError;
    dcb.EvtChar = static_cast<char>(ch);
    if (addToMask != 0) SetEventMask(GetEventMask() | EV_RXFLAG);
    // The mask calls above may leave their own code in lastError; it is cleared so that WriteDcb
    // alone decides the result.
    lastError = 0;
    return WriteDcb(dcb);
}

DWORD SerialPort::SetEventMask(DWORD mask) {
    if (!Begin()) return lastError;
    if (!api.SetCommMask(portHandle, mask)) return TakeLastError();
    return lastError;
}

DWORD SerialPort::SetHandshake(int mode) {
    DCB dcb;
    if (!Begin()) return lastError;
    if (!ReadDcb(dcb)) return lastError;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    switch (mode) {
        case 0:
            dcb.fOutxCtsFlow = 0;
            dcb.fOutxDsrFlow = 0;
            dcb.fDtrControl = DTR_CONTROL_DISABLE;
            dcb.fRtsControl = RTS_CONTROL_DISABLE;
            break;
        case 1:
            dcb.fOutxCtsFlow = 1;
            dcb.fOutxDsrFlow = 1;
            dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
            dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
            break;
        case 2:
            dcb.fOutxCtsFlow = 0;
            dcb.fOutxDsrFlow = 0;
            dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
            dcb.fRtsControl = RTS_CONTROL_ENABLE;
            break;
        default:
            // Only the local copy was edited so far, so the port keeps its settings.
            lastError = kInvalidArg;
            return lastError;
    }
    if (WriteDcb(dcb) != 0) return lastError;
    // Mode 0 writes DTR_CONTROL_DISABLE, which drops DTR; this raises the line again. The returned
    // code stays that of WriteDcb.
    api.EscapeCommFunction(portHandle, SETDTR);
    return lastError;
}

DWORD SerialPort::SetReadTimeouts(int mode) {
    COMMTIMEOUTS timeouts{};
    if (!Begin()) return lastError;
    if (!api.GetCommTimeouts(portHandle, &timeouts)) return TakeLastError();
    if (mode < 0 || mode > 2) {
        lastError = kInvalidArg;
        return lastError;
    }
    const ReadMode& read = kReadModes[mode];
    timeouts.ReadIntervalTimeout = read.interval;
    timeouts.ReadTotalTimeoutMultiplier = read.multiplier;
    timeouts.ReadTotalTimeoutConstant = read.constant;
    if (!ApplyTimeouts(timeouts)) return TakeLastError();
    return lastError;
}

bool SerialPort::ApplyTimeouts(COMMTIMEOUTS& timeouts) {
    if (!IsOpen() || !api.SetCommTimeouts(portHandle, &timeouts)) return false;
    lease->readInterval = timeouts.ReadIntervalTimeout;
    lease->readMultiplier = timeouts.ReadTotalTimeoutMultiplier;
    lease->readConstant = timeouts.ReadTotalTimeoutConstant;
    lease->readKnown = true;
    return true;
}

// The longest a read of `count` bytes can take on the port's time-outs, with the overrun
// margin; INFINITE when they set no total or are not known.
DWORD SerialPort::ReadLimitMs(DWORD count) {
    if (!lease || !lease->readKnown) return INFINITE;
    const DWORD interval = lease->readInterval;
    const DWORD multiplier = lease->readMultiplier;
    const DWORD constant = lease->readConstant;
    if (interval == kNoLimit && multiplier == 0 && constant == 0) return kReadOverrunMs;
    if (constant == kNoLimit) return INFINITE;
    // Interval and multiplier MAXDWORD: the read ends on its first byte or at the constant.
    const std::uint64_t perByte = multiplier == kNoLimit ? 0 : multiplier;
    const std::uint64_t total = perByte * count + constant;
    if (total == 0) return INFINITE;
    return static_cast<DWORD>(std::min<std::uint64_t>(total + kReadOverrunMs, INFINITE - 1));
}

// -1 means that the port is closed or its settings could not be read; lastError holds the reason.
int SerialPort::GetBaudRate() {
    DCB dcb;
    if (!Begin() || !ReadDcb(dcb)) return -1;
    return static_cast<int>(dcb.BaudRate);
}

int SerialPort::GetDataBits() {
    DCB dcb;
    if (!Begin() || !ReadDcb(dcb)) return -1;
    return dcb.ByteSize;
}

int SerialPort::GetParity() {
    DCB dcb;
    if (!Begin() || !ReadDcb(dcb)) return -1;
    return dcb.fParity ? dcb.Parity : 0;
}

int SerialPort::GetStopBits() {
    DCB dcb;
    if (!Begin() || !ReadDcb(dcb)) return -1;
    return dcb.StopBits;
}

int SerialPort::GetHandshake() {
    DCB dcb;
    if (!Begin() || !ReadDcb(dcb)) return -1;
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        return 1;
    if (dcb.fOutX && dcb.fInX) return 2;
    return 0;
}

DWORD SerialPort::GetEventMask() {
    DWORD mask = 0;
    if (!Begin()) return 0;
    if (!api.GetCommMask(portHandle, &mask)) {
        TakeLastError();
        return 0;
    }
    return mask;
}

int SerialPort::GetEventChar() {
    DCB dcb;
    if (!Begin() || !ReadDcb(dcb)) return 0;
    // Through BYTE, so that a character such as 0xFF comes out as 255 and not as -1 where char is
    // signed.
    return static_cast<BYTE>(dcb.EvtChar);
}

// Steps 3 to 8 shared by Write, Read and WaitEvent: start the I/O, then finish it on the
// private OVERLAPPED or leave it to the caller's. `counter` is null for the event wait.
template <class Start>
DWORD SerialPort::Complete(Start start, DWORD* counter, OVERLAPPED* overlapped, DWORD timeoutMs) {
    OVERLAPPED own;
    std::memset(&own, 0, sizeof own);
    own.hEvent = ioEvent;
    OVERLAPPED* used = overlapped ? overlapped : &own;
    if (start(used)) {
        api.SetEvent(used->hEvent);
        return 0;
    }
    const DWORD code = api.GetLastError();
    if (code != ERROR_IO_PENDING) {
        lastError = code;
        return lastError;
    }
    if (overlapped) return 0;
    const DWORD wait = api.WaitForSingleObject(own.hEvent, timeoutMs);
    if (wait == WAIT_OBJECT_0) {
        if (counter && !api.GetOverlappedResult(portHandle, &own, counter, FALSE))
            return TakeLastError();
        return 0;
    }
    // Timed out or the wait failed: the system owns `own` (and the buffer) until the
    // cancelled I/O has finished.
    const DWORD failure = wait == WAIT_TIMEOUT ? ERROR_TIMEOUT : api.GetLastError();
    lastError = EndCancelled(own, counter) ? failure : ERROR_OPERATION_ABORTED;
    return lastError;
}

// Cancels the I/O on `own` and waits until it has ended. A cancel or wait that fails is tried
// again; an I/O that still has not ended then is ended by closing the port (false), so that no
// I/O outlives the buffer it writes to.
bool SerialPort::EndCancelled(OVERLAPPED& own, DWORD* counter) {
    constexpr int kAttempts = 3;
    DWORD done = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        api.CancelIo(portHandle);
        if (api.GetOverlappedResult(portHandle, &own, counter ? counter : &done, TRUE) ||
            own.Internal != kIoPending)
            return true;
    }
    Close();
    return false;
}

DWORD SerialPort::WaitEvent(OVERLAPPED* overlapped, DWORD timeoutMs) {
    if (!Begin()) return lastError;
    // The event bits land in eventWord, not in a byte count, hence the null counter. With a
    // caller's OVERLAPPED they may come after the return, so this object must outlive the wait.
    return Complete(
        [&](OVERLAPPED* used) { return api.WaitCommEvent(portHandle, &eventWord, used); }, nullptr,
        overlapped, timeoutMs);
}

DWORD SerialPort::WriteText(const char* text, DWORD* countOut, OVERLAPPED* overlapped,
                            DWORD timeoutMs) {
    const char* bytes = text ? text : "";
    return Write(bytes, static_cast<DWORD>(std::strlen(bytes)), countOut, overlapped, timeoutMs);
}

DWORD SerialPort::Write(const void* bytes, DWORD length, DWORD* countOut, OVERLAPPED* overlapped,
                        DWORD timeoutMs) {
    DWORD own = 0;
    DWORD* counter = countOut ? countOut : &own;
    *counter = 0;
    if (!Begin()) return lastError;
    return Complete(
        [&](OVERLAPPED* used) { return api.WriteFile(portHandle, bytes, length, counter, used); },
        counter, overlapped, timeoutMs);
}

DWORD SerialPort::Read(void* buffer, DWORD capacity, DWORD* countOut, OVERLAPPED* overlapped,
                       DWORD timeoutMs) {
    DWORD own = 0;
    DWORD* counter = countOut ? countOut : &own;
    *counter = 0;
    if (!Begin()) return lastError;
    const DWORD limitMs = ReadLimitMs(capacity);
    const bool limited = overlapped == nullptr && limitMs < timeoutMs;
    const DWORD result = Complete(
        [&](OVERLAPPED* used) { return api.ReadFile(portHandle, buffer, capacity, counter, used); },
        counter, overlapped, limited ? limitMs : timeoutMs);
    if (!limited || result != ERROR_TIMEOUT) return result;
    // The read outlived its own time-outs: it ends, cancelled, with what it had taken.
    lastError = 0;
    return 0;
}

DWORD SerialPort::GetEventType() {
    const DWORD word = eventWord;
    // Reading consumes the event: until the next one arrives, further calls give 0xFFFFFFFF.
    eventWord = 0xFFFFFFFFu;
    return word;
}
