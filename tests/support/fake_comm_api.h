// FakeCommApi: an in-memory serial line behind the CommApi seam, for exact, instant tests.
//
//   FakeCommApi fake;
//   SerialPort port(fake);
//   fake.QueueReply({0x01, 0x03, 0x00}, 20);   // answer to the next written frame, 20 ms later
//   fake.QueueReply(Reply{.bytes = {0x55}, .gapMs = 1, .endless = true});   // never falls silent
//   fake.QueueSilence();                        // the frame after that gets no answer
//   fake.Receive({0x11, 0x00});                 // bytes arriving now, unasked
//   fake.Fail("SetupComm", 87);                 // SetupComm fails from now on with code 87
//   fake.Fail("ReadFile", 31, 1, 2);            // the 3rd ReadFile from now fails once
//   fake.Hang("WriteFile");                     // writes stay pending until CancelIo/close
//   ... run the code ...
//   fake.Calls({"Sleep", "EscapeCommFunction"}) // {"EscapeCommFunction(3)", "Sleep(10)", ...}
//   fake.Entries()                              // every call with its virtual time
//   fake.Frames()                               // the frames written, byte for byte
//
// Time. A virtual millisecond clock (Now()) that only moves when told: Sleep(ms) moves it by ms;
// back-to-back GetTickCount calls (a busy wait) see it move by 1 ms per call, a GetTickCount after
// any other call sees it unchanged; QueryPerformanceCounter counts microseconds (frequency
// 1,000,000) of the same clock, and back-to-back calls of it move it alike (they are not logged);
// WaitForSingleObject on an event whose I/O is pending moves
// it to the moment the I/O completes or the time-out ends; GetOverlappedResult with wait moves
// it to the completion; Advance(ms) moves it from the test. A wait that could never end (no
// time-out and nothing scheduled) returns WAIT_FAILED / FALSE with ERROR_GEN_FAILURE and counts
// in Deadlocks() instead of hanging the test.
//
// Line. One device for the whole fake: any port name opens (exclusively: a second open of the
// same name fails with ERROR_ACCESS_DENIED) and is connected to it. Bytes that arrive go into a
// receive queue of the SetupComm input size (4096 before SetupComm); overflow is lost and
// reported by ClearCommError as CE_RXOVER (1). Reads follow the handle's COMMTIMEOUTS: interval
// MAXDWORD with no totals returns at once; otherwise a read completes when the count has
// arrived, when the total time-out (multiplier * count + constant, if either is set) ends, or
// when an interval time-out passes after the last byte. WaitCommEvent reports EV_RXCHAR,
// EV_RXFLAG (the DCB's EvtChar), EV_TXEMPTY (a write completed) and a reply's `events`, masked
// by SetCommMask; events seen before the wait are kept until the next wait or SetCommMask
// (which also ends a pending wait with no bits). Writes complete at once, or after
// SetWriteDuration(ms); the device sees each frame when its write completes. CancelIo, PurgeComm
// (abort flags) and closing the port end pending I/O with ERROR_OPERATION_ABORTED. SetCommState
// refuses (ERROR_INVALID_PARAMETER) a baud rate of 0 or above 4000000, ByteSize outside 5..8,
// Parity above 4 and StopBits above 2. Each handle keeps its own DCB, COMMTIMEOUTS and mask.
//
// Handles are never reused. A call given a handle that is not open (closed earlier, or never
// made, but not null) fails with ERROR_INVALID_HANDLE and counts in StaleUses().
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/comm_api.h"
#include "tests/support/fake_line.h"

class FakeCommApi : public CommApi {
public:
    static constexpr int kAlways = -1;

    struct Entry {
        DWORD time;        // virtual time at the call
        std::string name;  // "WriteFile"
        std::string args;  // key arguments, e.g. "8" for the byte count
        std::string Text() const { return args.empty() ? name : name + "(" + args + ")"; }
    };

    FakeCommApi();

    // Device script and line.
    void QueueReply(const Reply& reply) { line.QueueReply(reply); }
    void QueueReply(const ByteBuffer& bytes, DWORD delayMs = 0);
    void QueueSilence() { line.QueueReply(Reply{}); }
    void SetResponder(std::function<Reply(const ByteBuffer& frame)> fn) { line.SetResponder(fn); }
    void Receive(const Reply& reply);
    void Receive(const ByteBuffer& bytes, DWORD delayMs = 0);
    const std::vector<ByteBuffer>& Frames() const { return line.Frames(); }
    DWORD Queued() const { return line.Available(); }
    void SetWriteDuration(DWORD ms) { writeDuration = ms; }

    // Faults. `call` is a CommApi function name. After `skip` further calls that go through,
    // the next `times` calls fail with `code` (Hang: stay pending; ReadFile, WriteFile and
    // WaitCommEvent only).
    void Fail(const std::string& call, DWORD code, int times = kAlways, int skip = 0);
    void Hang(const std::string& call, int times = kAlways, int skip = 0);
    void ClearFaults() { faults.clear(); }

    // Clock.
    DWORD Now() const { return static_cast<DWORD>(now); }
    void SetClock(DWORD ms) { now = ms; }
    void Advance(DWORD ms);

    // Log.
    const std::vector<Entry>& Entries() const { return log; }
    // The calls as text, all of them or only those named.
    std::vector<std::string> Calls(std::initializer_list<std::string_view> only = {}) const;
    void ClearLog() { log.clear(); }

    // State. A null handle means the port opened last.
    DCB& Dcb(HANDLE port = nullptr);
    COMMTIMEOUTS& Timeouts(HANDLE port = nullptr);
    DWORD Mask(HANDLE port = nullptr);
    bool IsOpen(HANDLE handle) const;
    bool Rts() const { return rts; }
    bool Dtr() const { return dtr; }
    int OpenPorts() const { return static_cast<int>(ports.size()); }
    int OpenEvents() const { return static_cast<int>(events.size()); }
    int StaleUses() const { return staleUses; }
    int Deadlocks() const { return deadlocks; }
    int Pending() const { return static_cast<int>(ops.size()); }

    // CommApi
    HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                       DWORD disposition, DWORD flags, HANDLE templateFile) override;
    BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue) override;
    BOOL GetCommState(HANDLE port, DCB* dcb) override;
    BOOL SetCommState(HANDLE port, DCB* dcb) override;
    BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override;
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts) override;
    BOOL SetCommMask(HANDLE port, DWORD mask) override;
    BOOL GetCommMask(HANDLE port, DWORD* mask) override;
    BOOL WaitCommEvent(HANDLE port, DWORD* eventsOut, OVERLAPPED* overlapped) override;
    BOOL EscapeCommFunction(HANDLE port, DWORD function) override;
    BOOL PurgeComm(HANDLE port, DWORD flags) override;
    BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* stat) override;
    BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
                  OVERLAPPED* overlapped) override;
    BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written,
                   OVERLAPPED* overlapped) override;
    BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                             BOOL wait) override;
    BOOL CancelIo(HANDLE file) override;
    HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState,
                        const char* name) override;
    BOOL SetEvent(HANDLE event) override;
    DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) override;
    BOOL CloseHandle(HANDLE object) override;
    DWORD GetLastError() override;
    DWORD GetTickCount() override;
    BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override;
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override;
    void Sleep(DWORD milliseconds) override;

private:
    using Time = FakeLine::Time;
    struct Port {
        std::string name;
        DCB dcb{};
        COMMTIMEOUTS timeouts{};
        DWORD mask = 0;
        DWORD seen = 0;  // events raised and not yet reported
    };
    struct Event {
        bool manual;
        bool signalled;
    };
    enum class Kind { Read, Write, Wait };
    struct Op {
        Kind kind;
        HANDLE port;
        OVERLAPPED* overlapped;
        void* buffer;
        DWORD count;
        DWORD* eventsOut;
        std::optional<Time> deadline;  // read total time-out, write completion
        bool hung;
        ByteBuffer frame;
    };
    struct Fault {
        int skip;
        int times;
        bool hang;
        DWORD code;
    };

    // Logs the call and tells whether an injected fault strikes it.
    std::optional<Fault> Enter(const char* name, std::string args = {});
    BOOL Failed(DWORD code);
    Port* FindPort(HANDLE handle);
    Event* FindEvent(HANDLE handle);
    Port* PortOrFail(HANDLE handle);
    HANDLE NewHandle() { return reinterpret_cast<HANDLE>(nextHandle += 4); }

    // Time.
    void Process();
    std::optional<Time> NextChange() const;
    // Moves the clock until `done` holds or `limit`; false when it would wait forever.
    bool RunUntil(const std::function<bool()>& done, std::optional<Time> limit);

    bool ReadDone(const Op& op) const;
    std::list<Op>::iterator Complete(std::list<Op>::iterator op, DWORD code, DWORD count);
    void Signal(HANDLE event);
    void Start(OVERLAPPED* overlapped);
    void AbortOps(HANDLE port, bool reads, bool writes, bool waits);
    std::list<Op>::iterator FindOp(const OVERLAPPED* overlapped);
    void Raise(DWORD bits);
    HANDLE LastPort() const;

    FakeLine line;
    Time now = 0;
    DWORD lastError = 0;
    bool lastWasTick = false;
    bool lastWasCounter = false;
    DWORD writeDuration = 0;
    bool rts = false;
    bool dtr = false;
    int staleUses = 0;
    int deadlocks = 0;
    std::uintptr_t nextHandle = 0x1000;
    std::map<HANDLE, Port> ports;
    std::map<HANDLE, Event> events;
    std::vector<HANDLE> openOrder;
    std::list<Op> ops;
    std::map<std::string, std::vector<Fault>> faults;
    std::vector<Entry> log;
};
