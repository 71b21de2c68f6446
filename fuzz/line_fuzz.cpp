// ReadTag and WriteTag on random tag records, over the fake line, with either reply end, the
// device answering from the input and line faults armed between the calls. Every call must end
// within the transactions' bound in virtual time, leave its documented status, touch no value slot
// it does not own, and put only well-formed requests on the line.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>

#include "fuzz/fuzz_records.h"
#include "tests/support/fake_comm_api.h"
#include "tests/support/line_settings.h"
#include "tests/unit/modbus/test_driver.h"

namespace {

constexpr DWORD kMaxTimeout = 500;
// Send 2000 ms, the first-byte polls, 5 ms turnaround, and at most 257 chunk reads of
// 10 ms sleep plus a 30 ms read each (collection stops at 256 bytes).
constexpr DWORD Bound(DWORD timeoutMs) { return 2000 + (timeoutMs / 10 + 1) * 10 + 10 + 257 * 40; }

// Calls of a transaction that may fail, and codes an open port may report.
constexpr const char* kFaultCalls[] = {"WriteFile",           "ReadFile",  "ClearCommError",
                                       "EscapeCommFunction",  "PurgeComm", "GetOverlappedResult",
                                       "WaitForSingleObject", "CancelIo",  "SetEvent"};
constexpr DWORD kFaultCodes[] = {ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, ERROR_GEN_FAILURE,
                                 ERROR_INVALID_PARAMETER, ERROR_OPERATION_ABORTED};

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

bool IsRequest(const ByteBuffer& frame) {
    if (frame.size() != 8 && frame.size() != 13) return false;
    const std::uint8_t function = frame[1];
    if (frame.size() == 13 && function != 16) return false;
    if (frame.size() == 8 && (function < 1 || function > 6)) return false;
    const std::uint32_t crc = ModbusRtuDriver::Crc16(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

// The slots a read may write: the unused bytes between them never change.
bool SameUnused(const TagValue& a, const TagValue& b) {
    return std::memcmp(a.unused0, b.unused0, sizeof a.unused0) == 0 && a.unused1 == b.unused1 &&
           std::memcmp(a.unused2, b.unused2, sizeof a.unused2) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FakeCommApi fake;
    fake.SetResponder([&](const ByteBuffer& frame) { return fuzz::DeviceReply(in, frame); });
    TestDriver driver;
    driver.port = std::make_unique<SerialPort>(fake);
    driver.portDisabled = fuzz::Often(in, 3) ? 1 : 0;
    PortSettings settings = Line9600(0);
    settings.portMode = in.ConsumeIntegralInRange<std::int16_t>(0, 3);
    settings.timeoutMs = in.ConsumeIntegralInRange<DWORD>(0, kMaxTimeout);
    DeviceConfig config{};
    config.portSettings = &settings;
    Check(driver.OpenDevice(&config) == 1);
    driver.replyEnd = in.ConsumeBool() ? ReplyEnd::Frame : ReplyEnd::Silence;

    for (int op = 0; op < 200 && in.remaining_bytes() > 0; ++op) {
        const std::size_t framesBefore = fake.Frames().size();
        const DWORD start = fake.Now();
        switch (in.ConsumeIntegralInRange(0, 9)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                std::int32_t station = fuzz::Station(in);
                TagAddress tag = fuzz::Tag(in);
                const TagValue before = fuzz::Value(in);
                TagValue value = before;
                const std::int32_t result = driver.ReadTag(&station, &tag, &value);
                Check(result == 1 ? driver.status.code == ST_OK
                                  : result == 0 && driver.status.code == ST_READ_FAILED);
                Check(result == 1 ? SameUnused(value, before)
                                  : std::memcmp(&value, &before, sizeof value) == 0);
                if (tag.area < 0 || tag.area > 3) Check(fake.Frames().size() == framesBefore);
                break;
            }
            case 4:
            case 5: {
                std::int32_t station = fuzz::Station(in);
                TagAddress tag = fuzz::Tag(in);
                TagValue value = fuzz::Value(in);
                const std::int32_t result = driver.WriteTag(&station, &tag, &value);
                Check(result == 1 ? driver.status.code == ST_OK
                                  : result == 0 && driver.status.code == ST_WRITE_FAILED);
                if (tag.area != AREA_COILS && tag.area != AREA_HOLDING_REGS)
                    Check(result == 0 && fake.Frames().size() == framesBefore);
                break;
            }
            case 6:
                fake.Fail(in.PickValueInArray(kFaultCalls), in.PickValueInArray(kFaultCodes),
                          in.ConsumeIntegralInRange(1, 3), in.ConsumeIntegralInRange(0, 40));
                break;
            case 7:
                fake.Receive(
                    Reply{.bytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(1, 64)),
                          .delayMs = in.ConsumeIntegralInRange<DWORD>(0, 100)});
                break;
            case 8:
                Check(driver.CloseDevice(0) == 1 && driver.status.code == ST_OK);
                break;
            default:
                config.sharedPortHandle = nullptr;
                driver.OpenDevice(&config);
                break;
        }
        Check(fake.Now() - start <= Bound(settings.timeoutMs));
        Check(fake.Deadlocks() == 0 && fake.StaleUses() == 0);
        for (std::size_t i = framesBefore; i < fake.Frames().size(); ++i)
            Check(IsRequest(fake.Frames()[i]));
        fake.ClearLog();
    }
    return 0;
}
