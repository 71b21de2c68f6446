// The order in which a CModbusRtuDEC goes away, seen from the port inside its driver.
#include <gtest/gtest.h>

#include <memory>

#include "driver/serial_driver_base.h"
#include "module/class_factory.h"
#include "module/module_lock.h"
#include "torvane/module_ids.h"

namespace {

// Notes whether the module was already unloadable when the driver deleted its port.
class ProbePort : public SerialPort {
public:
    explicit ProbePort(HRESULT* seen) : seen(seen) {}
    ~ProbePort() override { *seen = CanUnloadModule(); }

private:
    HRESULT* seen;
};

TEST(ComObjectLifetime, GivesBackTheModuleLockBeforeTheDriverGoes) {
    void* factory = nullptr;
    ASSERT_EQ(GetModuleClassObject(CLSID_ModbusRtuDEC, IID_IClassFactory, &factory), S_OK);
    void* object = nullptr;
    ASSERT_EQ(
        static_cast<IClassFactory*>(factory)->CreateInstance(nullptr, IID_IDeviceDriver, &object),
        S_OK);
    static_cast<IClassFactory*>(factory)->Release();

    auto* driver = static_cast<SerialDriverBase*>(static_cast<IDeviceDriver*>(object));
    HRESULT seen = E_FAIL;
    driver->port = std::make_unique<ProbePort>(&seen);
    EXPECT_EQ(CanUnloadModule(), S_FALSE);
    EXPECT_EQ(driver->Release(), 0u);
    EXPECT_EQ(seen, S_OK);
}

}  // namespace
