// A ModbusRtuDriver with the owner part that the COM object would add.
#pragma once

#include "modbus/modbus_rtu_driver.h"

class TestDriver : public ModbusRtuDriver {
public:
    std::uint32_t STDMETHODCALLTYPE OwnerOffset() override { return 0; }
};
