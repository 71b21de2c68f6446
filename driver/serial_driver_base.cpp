/*
 * Does the work common to serial drivers: IUnknown calls go to the owning object, address parsing
 * to addressRules, and OpenDevice either shares a port that is already open or opens it afresh. A
 * fresh open reads the ReplyEnd and Echo settings and publishes them with the port's event, from
 * where a later sharer takes them. OpenDevice and CloseDevice use port without a check, so it must
 * be set before either is called.
 */
#include "driver/serial_driver_base.h"

#include <cstdio>
#include <iterator>
#include <string>

#include "driver/request_echo.h"
#include "driver/shared_port_events.h"
#include "serial/line_timing.h"
#include "trace/trace_log.h"

namespace {

constexpr DWORD kQueueSize = 2048;
constexpr DWORD kBaudRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                19200, 38400, 56000, 57600, 115200, 128000, 256000};
// Indexed by the settings' parityIndex, whose order is not that of the Win32 codes: index 0 is odd
// and 2 is none, while NOPARITY is 0 and ODDPARITY 1.
constexpr BYTE kParityCodes[] = {ODDPARITY, EVENPARITY, NOPARITY, MARKPARITY, SPACEPARITY};
constexpr DWORD kEventMaskReceive = EV_RXCHAR;
constexpr DWORD kEventMaskClear = 0xFFFFFFFFu;
constexpr int kHandshakeDtrRtsEnabled = 2;
constexpr int kReadTimeoutsBounded = 2;

DWORD BaudRate(std::uint32_t baudIndex) {
    // Index 6 gives 9600; an index past the table gives 0xFFFFFFFF, and the failure is left to
    // whoever applies the rate.
    return baudIndex < std::size(kBaudRates) ? kBaudRates[baudIndex] : 0xFFFFFFFFu;
}

BYTE ParityCode(std::int16_t parityIndex) {
    return parityIndex >= 0 && static_cast<std::size_t>(parityIndex) < std::size(kParityCodes)
               ? kParityCodes[parityIndex]
               : BYTE{255};
}

struct PortName {
    char text[20];  // room for any int
};

// "\\.\COM<n>" with n the 1-based port number.
PortName PortNameOf(std::int32_t portIndex) {
    PortName name;
    std::snprintf(name.text, sizeof(name.text), "\\\\.\\COM%d", static_cast<int>(portIndex + 1));
    return name;
}

// The owner object begins with its IUnknown and holds this driver OwnerOffset() bytes in.
IUnknown* OwnerOf(SerialDriverBase* driver) {
    // The driver has no reference count of its own: a reference to it holds the whole owner, so a
    // wrong OwnerOffset would send all three IUnknown calls to a wrong address.
    return reinterpret_cast<IUnknown*>(reinterpret_cast<char*>(driver) - driver->OwnerOffset());
}

}  // namespace

SerialDriverBase::SerialDriverBase() { addressRules.SetRange(10, 0, 255); }

SerialDriverBase::~SerialDriverBase() {
    port.reset();
    areaList.reset();
}

HRESULT STDMETHODCALLTYPE SerialDriverBase::QueryInterface(REFIID riid, void** object) {
    return OwnerOf(this)->QueryInterface(riid, object);
}

ULONG STDMETHODCALLTYPE SerialDriverBase::AddRef() { return OwnerOf(this)->AddRef(); }

ULONG STDMETHODCALLTYPE SerialDriverBase::Release() { return OwnerOf(this)->Release(); }

std::int32_t STDMETHODCALLTYPE SerialDriverBase::Reserved(std::uint32_t) { return 1; }

std::int32_t STDMETHODCALLTYPE SerialDriverBase::OpenDevice(DeviceConfig* config) {
    // Cleared first, so that an open that succeeds does not keep the step and code of an earlier
    // failure.
    openStep = OPEN_NONE;
    openError = 0;
    if (config == nullptr || config->portSettings == nullptr) {
        FailOpen(OPEN_PORT, ERROR_INVALID_PARAMETER);
        return 0;
    }
    const PortSettings& settings = *config->portSettings;
    portMode = settings.portMode;
    timeoutMs = settings.timeoutMs;
    const std::int32_t portIndex = settings.portIndex;
    if (!SharedPortEvents::HasSlot(portIndex)) {
        FailOpen(OPEN_PORT, ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const PortName name = PortNameOf(portIndex);
    // Skips the four characters of the device prefix, which leaves "COM3" for port index 2.
    traceName = name.text + 4;
    // An out-of-range parity index gives 255, which is not NOPARITY, so the timing then counts a
    // parity bit.
    const FrameFormat format{BaudRate(settings.baudIndex), settings.dataBits8 != 0 ? 8u : 7u,
                             ParityCode(settings.parityIndex) != NOPARITY,
                             settings.twoStopBits != 0 ? 2u : 1u};
    // Both times are set before the port is shared or opened, because the sharing path returns
    // early and needs them too.
    interFrameSilenceUs = InterFrameSilenceUs(format);
    characterTimeUs = CharacterTimeUs(format);

    // A handle that is no longer open for this port is not installed; the port opens afresh.
    if (config->sharedPortHandle != nullptr &&
        port->Share(config->sharedPortHandle, SharedPortEvents::Get(portIndex), name.text)) {
        // A sharer runs with what the opener published and does not read the settings itself.
        replyEnd = SharedPortEvents::ReplyEndOf(portIndex);
        echo = SharedPortEvents::EchoOf(portIndex);
        status.Set(ST_OK);
        return 1;
    }
    // Tested only after sharing: a disabled port can still take over an open handle, but is never
    // opened afresh, and the caller gets success.
    if (portDisabled != 0) return 1;

    const ReplyEndChoice choice = ReadReplyEnd(portIndex);
    replyEnd = choice.mode;
    // Only a set value is traced: with every setting at its default the trace holds frames only.
    if (choice.set)
        trace::Line(std::string("Open ") + (name.text + 4) + " reply end " + choice.Describe());
    const EchoChoice echoChoice = ReadEcho(portIndex);
    echo = echoChoice.on;
    if (echoChoice.set)
        trace::Line(std::string("Open ") + (name.text + 4) + " echo " + echoChoice.text);
    if (const DWORD opened = port->Open(name.text, kQueueSize, kQueueSize); opened != 0) {
        // Open answers for its last default step, which writes the line settings: a port that
        // opened failed at those.
        FailOpen(port->portHandle != nullptr ? OPEN_FORMAT : OPEN_PORT, opened);
        return 0;
    }
    // The result is held back: the port is set up and published even when the format is refused,
    // and only then does the open fail with OPEN_FORMAT.
    const DWORD formatResult = port->SetFormat(
        BaudRate(settings.baudIndex), settings.dataBits8 != 0 ? 8 : 7,
        ParityCode(settings.parityIndex), settings.twoStopBits != 0 ? TWOSTOPBITS : ONESTOPBIT);
    port->SetEventMask(kEventMaskReceive);
    port->SetHandshake(kHandshakeDtrRtsEnabled);
    port->SetReadTimeouts(kReadTimeoutsBounded);

    // The handle kept in config and the event published for this index belong together: a later
    // OpenDevice passes both to Share.
    config->sharedPortHandle = port->portHandle;
    SharedPortEvents::Publish(portIndex, port->ioEvent, replyEnd, echo);

    if (formatResult == 0) return 1;
    FailOpen(OPEN_FORMAT, formatResult);
    return 0;
}

// Each return of 0 from OpenDevice comes after a call to this, so a failed open has its step, code
// and status set together.
void SerialDriverBase::FailOpen(std::int32_t step, DWORD error) {
    openStep = step;
    openError = error;
    status.Set(ST_INIT_FAILED);
}

std::int32_t STDMETHODCALLTYPE SerialDriverBase::GetRegisterAreas(AreaDescriptor** table,
                                                                  std::int16_t* count) {
    *table = areaList.get();
    *count = static_cast<std::int16_t>(addressRules.patternCount & 0xFFFFu);
    // The table stays owned by areaList, so the caller must not free it. The return value carries
    // the count in full, where *count holds only its low 16 bits.
    return static_cast<std::int32_t>(addressRules.patternCount);
}

std::int32_t STDMETHODCALLTYPE SerialDriverBase::ParseTagAddress(const char* text,
                                                                 TagAddress* tag) {
    // Nonzero means the text was parsed, the reverse of the port calls above, where 0 is success.
    if (addressRules.ParseAddress(text, tag) != 0) {
        status.Set(ST_OK);
        return 1;
    }
    status.Set(ST_BAD_REGISTER);
    return 0;
}

std::int32_t STDMETHODCALLTYPE SerialDriverBase::ParseStationAddress(const char* text,
                                                                     std::int32_t* station) {
    if (addressRules.ParseStation(text, station) != 0) {
        status.Set(ST_OK);
        return 1;
    }
    status.Set(ST_BAD_STATION);
    return 0;
}

std::int32_t STDMETHODCALLTYPE SerialDriverBase::ReadTag(const std::int32_t*, TagAddress*,
                                                         TagValue*) {
    // The base transfers nothing and leaves the value untouched; a driver that exchanges data
    // overrides this and WriteTag.
    return 1;
}

std::int32_t STDMETHODCALLTYPE SerialDriverBase::WriteTag(const std::int32_t*, TagAddress*,
                                                          TagValue*) {
    return 1;
}

std::int32_t STDMETHODCALLTYPE SerialDriverBase::CloseDevice(std::uint32_t) {
    // Done on every close, also for a disabled port; Close is the conditional part, and the caller
    // gets success either way.
    port->SetEventMask(kEventMaskClear);
    // A port that a sharer closed reads as closed here, so its old handles are left alone.
    if (portDisabled == 0 && port->IsOpen()) port->Close();
    status.Set(ST_OK);
    return 1;
}

const char* STDMETHODCALLTYPE SerialDriverBase::GetErrorText() { return status.Text(1); }
