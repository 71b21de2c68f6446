// A lean serial line for CPU benchmarks: one port whose device answers every function 3 read
// at once with all registers 0x1234, and a virtual clock that Sleep and read time-outs move.
// Reads complete at once: with the count when it is there, else with what is there after the
// total time-out (virtual). Unlike the test suite's FakeCommApi it keeps no call log and no
// byte schedule, so a benchmark on it measures the module's own CPU time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/comm_api.h"

class BenchLine : public CommApi {
public:
    HANDLE CreateFileA(const char*, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) override {
        return kPort;
    }
    BOOL SetupComm(HANDLE, DWORD, DWORD) override { return TRUE; }
    BOOL GetCommState(HANDLE, DCB* dcb) override;
    BOOL SetCommState(HANDLE, DCB* dcb) override;
    BOOL GetCommTimeouts(HANDLE, COMMTIMEOUTS* timeouts) override;
    BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS* timeouts) override;
    BOOL SetCommMask(HANDLE, DWORD mask) override;
    BOOL GetCommMask(HANDLE, DWORD* mask) override;
    BOOL WaitCommEvent(HANDLE, DWORD*, OVERLAPPED*) override { return FALSE; }
    BOOL EscapeCommFunction(HANDLE, DWORD) override { return TRUE; }
    BOOL PurgeComm(HANDLE, DWORD) override;
    BOOL ClearCommError(HANDLE, DWORD* errors, COMSTAT* stat) override;
    BOOL ReadFile(HANDLE, void* buffer, DWORD toRead, DWORD* read, OVERLAPPED*) override;
    BOOL WriteFile(HANDLE, const void* buffer, DWORD toWrite, DWORD* written, OVERLAPPED*) override;
    BOOL GetOverlappedResult(HANDLE, OVERLAPPED*, DWORD*, BOOL) override { return TRUE; }
    BOOL CancelIo(HANDLE) override { return TRUE; }
    HANDLE CreateEventA(void*, BOOL, BOOL, const char*) override { return kEvent; }
    BOOL SetEvent(HANDLE) override { return TRUE; }
    DWORD WaitForSingleObject(HANDLE, DWORD) override { return WAIT_OBJECT_0; }
    BOOL CloseHandle(HANDLE) override { return TRUE; }
    DWORD GetLastError() override { return 0; }
    DWORD GetTickCount() override { return now; }
    // Microseconds of the same clock; each read moves on by one, so a busy wait ends.
    BOOL QueryPerformanceCounter(LARGE_INTEGER* count) override {
        counter = std::max(counter + 1, std::int64_t{now} * 1000);
        count->QuadPart = counter;
        return TRUE;
    }
    BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) override {
        frequency->QuadPart = 1'000'000;
        return TRUE;
    }
    void Sleep(DWORD ms) override { now += ms; }

private:
    static inline int portObject = 0;
    static inline int eventObject = 0;
    static inline const HANDLE kPort = &portObject;
    static inline const HANDLE kEvent = &eventObject;

    DCB dcb{};
    COMMTIMEOUTS timeouts{};
    DWORD mask = 0;
    DWORD now = 0;
    std::int64_t counter = 0;
    std::array<std::uint8_t, 8> lastRequest{};
    std::vector<std::uint8_t> pending;  // the reply to the last request
    std::size_t readAt = 0;             // how much of it has been read
};
