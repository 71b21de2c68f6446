// OpenDevice and CloseDevice of three drivers on the fake comm API with random port settings
// and device records: null records, any index, baud, parity and time-out, and shared handles
// that are live, closed, of another port, or made up. No handle may be used or closed after it
// was closed, and once the drivers are gone nothing stays open.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <memory>
#include <vector>

#include "fuzz/fuzz_records.h"
#include "tests/support/fake_comm_api.h"
#include "tests/unit/modbus/test_driver.h"

namespace {

constexpr int kDrivers = 3;

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

struct Device {
    std::unique_ptr<TestDriver> driver;
    PortSettings settings{};
    DeviceConfig config{};
};

void Create(Device& device, FakeCommApi& fake) {
    device.driver = std::make_unique<TestDriver>();
    device.driver->port = std::make_unique<SerialPort>(fake);
}

PortSettings Settings(FuzzedDataProvider& in) {
    PortSettings s{};
    in.ConsumeData(&s, sizeof s);
    if (fuzz::Often(in, 80)) s.portIndex = in.ConsumeIntegralInRange<std::int16_t>(0, 2);
    if (fuzz::Often(in, 80)) s.baudIndex = in.ConsumeIntegralInRange<std::uint32_t>(0, 16);
    if (fuzz::Often(in, 80)) s.parityIndex = in.ConsumeIntegralInRange<std::int16_t>(0, 5);
    return s;
}

// A shared handle as a host might pass it: none, one that an open published (live or closed
// since), or any value.
HANDLE SharedHandle(FuzzedDataProvider& in, const std::vector<HANDLE>& published) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return nullptr;
        case 1:
        case 2:
            if (!published.empty())
                return published[in.ConsumeIntegralInRange<std::size_t>(0, published.size() - 1)];
            return nullptr;
        default:
            return reinterpret_cast<HANDLE>(in.ConsumeIntegral<std::uintptr_t>());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    FakeCommApi fake;
    // Any request gets its own bytes back at once, so no transaction waits.
    fake.SetResponder([](const ByteBuffer& frame) { return Reply{.bytes = frame}; });
    std::vector<HANDLE> published;
    {
        std::array<Device, kDrivers> devices;
        for (Device& d : devices) Create(d, fake);
        for (int op = 0; op < 64 && in.remaining_bytes() > 0; ++op) {
            Device& d = devices[in.ConsumeIntegralInRange(0, kDrivers - 1)];
            switch (in.ConsumeIntegralInRange(0, 5)) {
                case 0:
                case 1: {
                    d.settings = Settings(in);
                    d.config.portSettings = fuzz::Often(in, 95) ? &d.settings : nullptr;
                    if (fuzz::Often(in, 70))
                        d.config.sharedPortHandle = SharedHandle(in, published);
                    DeviceConfig* config = fuzz::Often(in, 97) ? &d.config : nullptr;
                    const std::int32_t result = d.driver->OpenDevice(config);
                    Check(result == 1 || (result == 0 && d.driver->status.code == ST_INIT_FAILED));
                    if (d.config.sharedPortHandle != nullptr)
                        published.push_back(d.config.sharedPortHandle);
                    break;
                }
                case 2:
                    Check(d.driver->CloseDevice(0) == 1);
                    break;
                case 3:
                    Create(d, fake);
                    break;
                case 4: {
                    // A read or write on whatever the port is now; short time-outs only, the
                    // device answers at once anyway.
                    if (d.driver->timeoutMs > 1000) d.driver->timeoutMs = 1000;
                    std::int32_t station = 1;
                    TagAddress tag = fuzz::Tag(in);
                    TagValue value = fuzz::Value(in);
                    if (fuzz::Often(in, 50))
                        d.driver->ReadTag(&station, &tag, &value);
                    else
                        d.driver->WriteTag(&station, &tag, &value);
                    break;
                }
                default:
                    d.driver->GetErrorText();
                    break;
            }
            Check(fake.StaleUses() == 0 && fake.Deadlocks() == 0);
            fake.ClearLog();
        }
    }
    Check(fake.OpenPorts() == 0 && fake.OpenEvents() == 0 && fake.StaleUses() == 0);
    return 0;
}
