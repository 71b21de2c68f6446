// Base of every serial-line driver: open, share and close the port, status, station rules,
// and the request/response transactions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "driver/address_rules.h"
#include "driver/driver_status.h"
#include "driver/reply_end.h"
#include "serial/byte_buffer.h"
#include "serial/serial_port.h"
#include "torvane/diagnostics_interface.h"
#include "torvane/driver_interface.h"

class SerialDriverBase : public IDeviceDriver {
public:
    SerialDriverBase();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    std::int32_t STDMETHODCALLTYPE Reserved(std::uint32_t value) override;
    std::int32_t STDMETHODCALLTYPE OpenDevice(DeviceConfig* config) override;
    std::int32_t STDMETHODCALLTYPE GetRegisterAreas(AreaDescriptor** table,
                                                    std::int16_t* count) override;
    std::int32_t STDMETHODCALLTYPE ParseTagAddress(const char* text, TagAddress* tag) override;
    std::int32_t STDMETHODCALLTYPE ParseStationAddress(const char* text,
                                                       std::int32_t* station) override;
    std::int32_t STDMETHODCALLTYPE ReadTag(const std::int32_t* station, TagAddress* tag,
                                           TagValue* value) override;
    std::int32_t STDMETHODCALLTYPE WriteTag(const std::int32_t* station, TagAddress* tag,
                                            TagValue* value) override;
    std::int32_t STDMETHODCALLTYPE CloseDevice(std::uint32_t value) override;
    const char* STDMETHODCALLTYPE GetErrorText() override;

    // Byte offset of this driver inside its owning COM object.
    virtual std::uint32_t STDMETHODCALLTYPE OwnerOffset() = 0;
    virtual ~SerialDriverBase();

    virtual int TransactOnEvent(ByteBuffer& buffer, std::uint32_t* length,
                                std::uint32_t* readTimeout, std::uint32_t* writeTimeout);
    virtual int Transact(ByteBuffer& buffer, std::uint32_t* length, std::uint32_t* unused1,
                         std::uint32_t* unused2);
    virtual int TransactUntilTimeout(ByteBuffer& buffer, std::uint32_t* length,
                                     std::uint32_t* unused1, std::uint32_t* unused2);

    // How far the received bytes are from a complete reply to the request being exchanged:
    // `missing` more bytes at least (0 when they hold one); `answerArriving` when a frame that
    // answers the request has begun and is still incomplete.
    // `strayBytesOnly`: a few bytes that begin no frame, after which the answer may still come.
    struct ReplyProgress {
        ReplyProgress(std::size_t missingBytes, bool arriving = false, bool stray = false)
            : missing(missingBytes), answerArriving(arriving), strayBytesOnly(stray) {}
        std::size_t missing;
        bool answerArriving;
        bool strayBytesOnly;
    };
    using MissingReplyBytes = std::function<ReplyProgress(std::span<const std::uint8_t> received)>;
    // The exchange of the frame reply end: keeps the inter-frame silence, sends as Transact
    // does, then collects the bytes as they arrive and ends as soon as `missing` finds a complete
    // reply in them; without one it ends on silence (an answer still arriving is waited for
    // until the response time-out), or at the longest frame. Results, statuses and buffer as for
    // Transact.
    int TransactFrame(ByteBuffer& buffer, std::uint32_t* length, const MissingReplyBytes& missing);

    void BusyWait(std::uint32_t ms);

    std::int32_t portDisabled = 0;
    AddressRules addressRules;
    std::unique_ptr<AreaDescriptor[]> areaList;
    std::int32_t portMode = 0;
    std::unique_ptr<SerialPort> port;
    DriverStatus status;
    std::uint32_t timeoutMs = 0xFFFFFFFFu;
    // How the exchanges of ReadTag and WriteTag end: chosen at a fresh OpenDevice, taken from
    // the opening driver by a shared one.
    ReplyEnd replyEnd = ReplyEnd::Silence;
    // The Echo setting: the adapter echoes each request, which the exchanges take off first.
    bool echo = false;
    // How the last OpenDevice failed: OpenStep and the Win32 code of that step (0, 0 after
    // one that succeeded).
    std::int32_t openStep = 0;
    DWORD openError = 0;
    // The port as trace lines name it ("COM3"), set at OpenDevice.
    std::string traceName;
    // The inter-frame silence and the character time of the port's frame format, set at
    // OpenDevice (0 before: no wire time is kept).
    std::uint32_t interFrameSilenceUs = 0;
    std::uint32_t characterTimeUs = 0;

    // What the caller tells the transactions about the exchange it is making.
    struct ExchangeShape {
        bool write = false;                          // a write: the line must be quiet first
        std::uint32_t longestReply = kLongestFrame;  // bytes of the longest answer it can get
    };
    ExchangeShape exchangeShape;

    // What the last exchange met on the line besides its reply; zeroed as it starts.
    struct LineNotes {
        std::uint32_t trailingBytes = 0;  // discarded in the silence before the request
        std::uint32_t earlyBytes = 0;     // came before the request could have left the wire
        std::uint32_t earlyRun = 0;       // at the reply's front, came so at the line's pace
        bool quietOnWire = false;         // nothing but the echo came while the request was sent
        bool echoed = false;              // with Echo off, those were the request's own bytes
        bool collision = false;           // the echo differed from the request
        bool unended = false;             // bytes kept coming until the exchange's bound
    };
    LineNotes lineNotes;

private:
    // Keeps why the open failed and sets ST_INIT_FAILED.
    void FailOpen(std::int32_t step, DWORD error);
};
