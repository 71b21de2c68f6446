// A SerialPort opened on the fake line, with the open's own calls cleared from the log.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "serial/serial_port.h"
#include "tests/support/fake_comm_api.h"

inline constexpr const char* kCom1 = "\\\\.\\COM1";

// The flags word of a DCB (the bit fields after BaudRate).
inline DWORD FlagsOf(const DCB& dcb) {
    DWORD flags;
    std::memcpy(&flags, reinterpret_cast<const char*>(&dcb) + 8, sizeof flags);
    return flags;
}

inline void SetFlags(DCB& dcb, DWORD flags) {
    std::memcpy(reinterpret_cast<char*>(&dcb) + 8, &flags, sizeof flags);
}

class OpenPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port.Open(kCom1, 2048, 2048), 0u);
        fake.ClearLog();
    }

    FakeCommApi fake;
    SerialPort port{fake};
};
