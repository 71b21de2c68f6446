// One serial port opened for overlapped I/O, with synchronous operations bounded by time-outs.
#pragma once

#include <memory>

#include "platform/comm_api.h"
#include "serial/line_activity.h"

struct PortLease;

class SerialPort {
public:
    explicit SerialPort(CommApi& api = SystemCommApi());
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    virtual ~SerialPort();
    virtual DWORD Open(const char* name, DWORD inQueue, DWORD outQueue);
    virtual DWORD Close();
    virtual DWORD SetFormat(DWORD baud, BYTE dataBits, BYTE parity, BYTE stopBits);
    virtual DWORD SetEventChar(BYTE ch, int addToMask);
    virtual DWORD SetEventMask(DWORD mask);
    virtual DWORD WaitEvent(OVERLAPPED* overlapped, DWORD timeoutMs);
    virtual DWORD SetHandshake(int mode);
    virtual DWORD SetReadTimeouts(int mode);
    virtual int GetBaudRate();
    virtual int GetDataBits();
    virtual int GetParity();
    virtual int GetStopBits();
    virtual int GetHandshake();
    virtual DWORD GetEventMask();
    virtual int GetEventChar();
    virtual DWORD WriteText(const char* text, DWORD* countOut, OVERLAPPED* overlapped,
                            DWORD timeoutMs);
    virtual DWORD Write(const void* bytes, DWORD length, DWORD* countOut, OVERLAPPED* overlapped,
                        DWORD timeoutMs);
    virtual DWORD Read(void* buffer, DWORD capacity, DWORD* countOut, OVERLAPPED* overlapped,
                       DWORD timeoutMs);

    DWORD GetEventType();
    CommApi& Api() const { return api; }
    // SetCommTimeouts on the port; later reads wait no longer than these time-outs allow.
    bool ApplyTimeouts(COMMTIMEOUTS& timeouts);

    // Installs a handle pair that another SerialPort of this process opened as `name` and
    // still holds open. False when there is no such open pair, or when this port already holds
    // another one; the port is then left as it was.
    bool Share(HANDLE sharedPort, HANDLE sharedEvent, const char* name);
    // True while the port is open here; when a sharer closed it, nulls the handles first.
    bool IsOpen();
    // The line of the port, shared with every sharer of it.
    LineActivity& Activity();

    DWORD lastError = 0;
    HANDLE portHandle = nullptr;
    DWORD eventWord = 0xFFFFFFFFu;
    HANDLE ioEvent = nullptr;

private:
    bool Begin();
    DWORD TakeLastError();
    bool ReadDcb(DCB& dcb);
    DWORD WriteDcb(DCB& dcb);
    template <class Start>
    DWORD Complete(Start start, DWORD* counter, OVERLAPPED* overlapped, DWORD timeoutMs);
    bool EndCancelled(OVERLAPPED& own, DWORD* counter);
    DWORD ReadLimitMs(DWORD count);

    CommApi& api;
    std::shared_ptr<PortLease> lease;  // the open port this object holds, shared or its own
    LineActivity ownActivity;          // while no port is held
};
