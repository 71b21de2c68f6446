// A SerialDriverBase inside a small owner object, laid out as the COM object holds its driver,
// with its port on a given CommApi; and the port settings and device record of one device.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/serial_driver_base.h"

class OwnedDriver;

class TestDriver final : public SerialDriverBase {
public:
    std::uint32_t STDMETHODCALLTYPE OwnerOffset() override { return ownerOffset; }
    std::uint32_t ownerOffset = 0;
};

// Answers IUnknown for itself and IDeviceDriver with the embedded driver; counts references
// without deleting (tests own it). Results are distinct so forwarding can be told apart.
class OwnedDriver : public IUnknown {
public:
    explicit OwnedDriver(CommApi& api) {
        driver.ownerOffset =
            static_cast<std::uint32_t>(reinterpret_cast<char*>(&driver) -
                                       reinterpret_cast<char*>(static_cast<IUnknown*>(this)));
        driver.port = std::make_unique<SerialPort>(api);
    }
    OwnedDriver(const OwnedDriver&) = delete;
    OwnedDriver& operator=(const OwnedDriver&) = delete;
    virtual ~OwnedDriver() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        ++queries;
        if (riid == IID_IUnknown) {
            *object = static_cast<IUnknown*>(this);
        } else if (riid == IID_IDeviceDriver) {
            *object = static_cast<IDeviceDriver*>(&driver);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }

    ULONG references = 40;
    int queries = 0;
    std::uint64_t ownerData = 0;  // puts the driver at a nonzero offset
    TestDriver driver;
};

// One device's records: 9600 baud, 8N1, port mode 0, 100 ms response time-out.
struct DeviceRecords {
    explicit DeviceRecords(std::int16_t portIndex = 0) {
        settings.portIndex = portIndex;
        config.portSettings = &settings;
    }
    DeviceRecords(const DeviceRecords&) = delete;
    DeviceRecords& operator=(const DeviceRecords&) = delete;

    PortSettings settings{.portIndex = 0,
                          .unused0 = 0,
                          .baudIndex = 6,
                          .dataBits8 = 1,
                          .twoStopBits = 0,
                          .parityIndex = 2,
                          .portMode = 0,
                          .timeoutMs = 100};
    DeviceConfig config{};
};
