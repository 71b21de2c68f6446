// The ReplyEnd setting at OpenDevice: the mode a fresh open chooses, what a shared open takes,
// and the trace line of a set value. Its own executable: the trace target is read once per
// process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fake_comm_api.h"
#include "tests/support/private_registry.h"
#include "tests/support/scoped_variable.h"
#include "tests/unit/driver/owned_driver.h"

namespace {

// The static local draws the random suffix once, at the first call. Truncating, reading and
// removing the log therefore all reach the file that TORVANE_TRACE names.
std::filesystem::path TracePath() {
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("torvane-reply-end-" + std::to_string(std::random_device{}()) + ".log");
    return path;
}

// The trace lines without their time stamps.
std::vector<std::string> TraceLines() {
    std::vector<std::string> lines;
    std::ifstream in(TracePath());
    // The prefix in front of the message is taken to be 24 characters. A shorter line would make
    // substr throw std::out_of_range. A file that cannot be opened gives an empty list, which
    // looks the same as a log without lines.
    for (std::string text; std::getline(in, text);) lines.push_back(text.substr(24));
    return lines;
}

class ReplyEndSetting : public ::testing::Test {
protected:
    // Runs before the suite's first test, so the variable is in place before a driver opens a
    // port. RegistryReplyEnd inherits this function, so it runs again for that suite and empties
    // the same path.
    static void SetUpTestSuite() {
        std::ofstream{TracePath()};  // empty; the module appends to it
#ifdef _WIN32
        _putenv_s("TORVANE_TRACE", TracePath().string().c_str());
#else
        setenv("TORVANE_TRACE", TracePath().string().c_str(), 1);
#endif
    }

    static void TearDownTestSuite() {
        std::error_code ignored;  // still open for appending: Windows keeps it until exit
        std::filesystem::remove(TracePath(), ignored);
    }

    // The mode of a fresh open with TORVANE_REPLY_END at `value` (null: unset).
    ReplyEnd OpenWith(const char* value, DeviceRecords& device) {
        // The optional keeps the variable set until this function returns, after the open has read
        // it. With a null value nothing is constructed and the environment stays as it is.
        std::optional<ScopedVariable> variable;
        if (value != nullptr) variable.emplace("TORVANE_REPLY_END", value);
        EXPECT_EQ(driver.OpenDevice(&device.config), 1);
        return driver.replyEnd;
    }

    // The order matters: owner is built on fake and driver refers into owner, so fake must be
    // constructed first and destroyed last.
    FakeCommApi fake;
    OwnedDriver owner{fake};
    SerialDriverBase& driver = owner.driver;
};

TEST_F(ReplyEndSetting, ValuesAndTheirTraceLines) {
    struct Case {
        const char* value;
        ReplyEnd mode;
        const char* trace;  // null: no line
    };
    const Case cases[] = {
        {nullptr, ReplyEnd::Silence, nullptr},
        {"frame", ReplyEnd::Frame, "Open COM1 reply end frame (TORVANE_REPLY_END)"},
        {"Frame", ReplyEnd::Frame, "Open COM1 reply end frame (TORVANE_REPLY_END)"},
        {"silence", ReplyEnd::Silence, "Open COM1 reply end silence (TORVANE_REPLY_END)"},
        {"fast", ReplyEnd::Silence,
         "Open COM1 reply end silence: unknown value 'fast' (TORVANE_REPLY_END)"},
        {"frame ", ReplyEnd::Silence,
         "Open COM1 reply end silence: unknown value 'frame ' (TORVANE_REPLY_END)"},
    };
    for (const Case& c : cases) {
        const std::string where =
            (testing::Message() << (c.value ? c.value : "(unset)")).GetString();
        std::filesystem::resize_file(TracePath(), 0);
        DeviceRecords device;
        EXPECT_EQ(OpenWith(c.value, device), c.mode) << where;
        EXPECT_EQ(driver.status.code, ST_OK) << where;
        EXPECT_EQ(TraceLines(),
                  c.trace ? std::vector<std::string>{c.trace} : std::vector<std::string>{})
            << where;
        EXPECT_EQ(driver.CloseDevice(0), 1) << where;
    }
}

TEST_F(ReplyEndSetting, SharedOpenTakesTheModeOfTheOpeningDriver) {
    DeviceRecords device(4);
    ASSERT_EQ(OpenWith("frame", device), ReplyEnd::Frame);
    OwnedDriver second{fake};
    ASSERT_EQ(second.driver.OpenDevice(&device.config), 1);  // the setting is unset by now
    EXPECT_EQ(second.driver.replyEnd, ReplyEnd::Frame);
    EXPECT_EQ(fake.Calls({"CreateFileA"}).size(), 1u);
}

#ifdef _WIN32
// The registry value ReplyEnd under HKCU\Software\Torvane and its COM1 subkey, in this
// process's private registry.
class RegistryReplyEnd : public ReplyEndSetting {
protected:
    void SetUp() override { ASSERT_TRUE(registry_.Active()); }

    void Put(const std::string& subkey, const char* text) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "ReplyEnd", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(std::strlen(text) + 1));
        RegCloseKey(key);
    }

    PrivateRegistry registry_;
};

TEST_F(RegistryReplyEnd, UnknownValueGivesSilenceAndThePortsSubkeyOverrides) {
    Put("Software\\Torvane", "quick");
    std::filesystem::resize_file(TracePath(), 0);
    DeviceRecords first;
    EXPECT_EQ(OpenWith(nullptr, first), ReplyEnd::Silence);
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"Open COM1 reply end silence: unknown value "
                                                     "'quick' (HKCU\\Software\\Torvane)"});
    EXPECT_EQ(driver.CloseDevice(0), 1);

    // "quick" is still present in the parent key. Frame therefore shows that the port's subkey is
    // preferred, not merely that it is read when the parent has no value.
    Put("Software\\Torvane\\COM1", "frame");
    DeviceRecords again;
    EXPECT_EQ(OpenWith(nullptr, again), ReplyEnd::Frame);
    EXPECT_EQ(driver.CloseDevice(0), 1);
}
#endif

}  // namespace
