/*
 * Pins down where a setting's text comes from and what is reported as its origin: the environment
 * first, then on Windows the registry keys, then the default. ScopedVariable holds an environment
 * variable for one scope. The registry tests write through a PrivateRegistry, which must be active
 * before the first write, and read back through ReadSetting and PortMapping.
 */
#include "settings/module_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/private_registry.h"
#include "tests/support/scoped_variable.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The name gets the TORVANE_ prefix, an underscore before each inner capital, and upper case
// throughout: DemoteForMs splits into Demote, For and Ms.
TEST(ModuleSettings, EnvironmentNames) {
    EXPECT_EQ(settings::EnvironmentName("ReplyEnd"), "TORVANE_REPLY_END");
    EXPECT_EQ(settings::EnvironmentName("DemoteForMs"), "TORVANE_DEMOTE_FOR_MS");
    EXPECT_EQ(settings::EnvironmentName("Trace"), "TORVANE_TRACE");
    EXPECT_EQ(settings::EnvironmentName("ConnectTimeoutMs"), "TORVANE_CONNECT_TIMEOUT_MS");
}

TEST(ModuleSettings, UnsetIsDefaultAndEmptyCountsAsUnset) {
    const auto unset = settings::ReadSetting("TestUnsetSetting", 0);
    EXPECT_FALSE(unset.Found());
    EXPECT_EQ(unset.origin, "default");
    EXPECT_EQ(unset.value, "");

    // TestEmpty looks up TORVANE_TEST_EMPTY, which exists here but holds no text, so Found must
    // still be false.
    const ScopedVariable empty("TORVANE_TEST_EMPTY", "");
    EXPECT_FALSE(settings::ReadSetting("TestEmpty").Found());
}

TEST(ModuleSettings, EnvironmentGivesValueAndOrigin) {
    const ScopedVariable variable("TORVANE_TEST_MODE", "frame");
    // Index 3 leaves no mark on the origin: the variable is named after the setting, not after a
    // port.
    const auto setting = settings::ReadSetting("TestMode", 3);
    EXPECT_EQ(setting.value, "frame");
    EXPECT_EQ(setting.origin, "TORVANE_TEST_MODE");
}

#ifdef _WIN32
// Values under Software\Torvane (and its COMn subkeys) in this process's private registry.
class RegistryFixture : public ::testing::Test {
protected:
    static constexpr const char* kName = "TestRegistrySetting";

    // A fatal failure here keeps the test body from running, so no Put can reach the real hives
    // when the redirection is not in place.
    void SetUp() override { ASSERT_TRUE(registry_.Active()); }

    void Put(HKEY root, const std::string& subkey, const char* text, const char* name = kName) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // The size of a REG_SZ counts the terminating zero: "user" is stored as 5 bytes.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(strlen(text) + 1));
        RegCloseKey(key);
    }
    void PutNumber(HKEY root, const std::string& subkey, DWORD number) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(root, subkey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, kName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                       sizeof(number));
        RegCloseKey(key);
    }

private:
    // Built anew for each test, as the fixture is, so no value carries over into the next one.
    PrivateRegistry registry_;
};

// Each step adds a stronger source while the weaker ones stay, so it shows one override at a time.
// Ports count from 0: index 1 reads the COM2 subkey.
TEST_F(RegistryFixture, PrecedenceFromPortSubkeyToMachineWide) {
    const std::string base = "Software\\Torvane";
    const std::string com2 = base + "\\COM2";
    Put(HKEY_LOCAL_MACHINE, base, "machine");
    EXPECT_EQ(settings::ReadSetting(kName, 1).value, "machine");
    EXPECT_EQ(settings::ReadSetting(kName, 1).origin, "HKLM\\Software\\Torvane");
    Put(HKEY_CURRENT_USER, base, "user");
    EXPECT_EQ(settings::ReadSetting(kName, 1).value, "user");
    // A port's subkey beats the module-wide key even across hives: the machine's COM2 value wins
    // over the user's general one.
    Put(HKEY_LOCAL_MACHINE, com2, "machine-port");
    EXPECT_EQ(settings::ReadSetting(kName, 1).value, "machine-port");
    EXPECT_EQ(settings::ReadSetting(kName, 0).value, "user");   // COM1 has no subkey
    EXPECT_EQ(settings::ReadSetting(kName, -1).value, "user");  // module-wide only
    Put(HKEY_CURRENT_USER, com2, "user-port");
    EXPECT_EQ(settings::ReadSetting(kName, 1).value, "user-port");
    EXPECT_EQ(settings::ReadSetting(kName, 1).origin, "HKCU\\Software\\Torvane\\COM2");

    // The variable carries no port name, yet it outranks even the port's own subkeys.
    const ScopedVariable variable("TORVANE_TEST_REGISTRY_SETTING", "environment");
    EXPECT_EQ(settings::ReadSetting(kName, 1).value, "environment");
}

// A port's mapping is its own: the module-wide keys never map every port.
TEST_F(RegistryFixture, PortMappingFromTheEnvironmentThenThePortsSubkeysOnly) {
    const std::string base = "Software\\Torvane";
    Put(HKEY_CURRENT_USER, base, "tcp://127.0.0.1:1", "Port");
    EXPECT_FALSE(settings::PortMapping(1).Found());
    Put(HKEY_LOCAL_MACHINE, base + "\\COM2", "tcp://127.0.0.1:2", "Port");
    EXPECT_EQ(settings::PortMapping(1).value, "tcp://127.0.0.1:2");
    Put(HKEY_CURRENT_USER, base + "\\COM2", "rfc2217://127.0.0.1:3", "Port");
    EXPECT_EQ(settings::PortMapping(1).value, "rfc2217://127.0.0.1:3");
    EXPECT_EQ(settings::PortMapping(1).origin, "HKCU\\Software\\Torvane\\COM2");
    // COM2's mapping must not leak to COM1, and -1 names no port at all.
    EXPECT_FALSE(settings::PortMapping(0).Found());
    EXPECT_FALSE(settings::PortMapping(-1).Found());

    // Here the variable is named after the port, TORVANE_COM2 for index 1, and not after the value
    // name Port.
    const ScopedVariable variable("TORVANE_COM2", "tcp://127.0.0.1:4");
    EXPECT_EQ(settings::PortMapping(1).value, "tcp://127.0.0.1:4");
    EXPECT_EQ(settings::PortMapping(1).origin, "TORVANE_COM2");
}

TEST_F(RegistryFixture, NumbersAndEmptyValues) {
    const std::string base = "Software\\Torvane";
    PutNumber(HKEY_LOCAL_MACHINE, base, 5000);
    // A REG_DWORD comes back as decimal text, just as a string value of 5000 would.
    EXPECT_EQ(settings::ReadSetting(kName).value, "5000");
    Put(HKEY_CURRENT_USER, base, "");  // empty falls through to the next key
    EXPECT_EQ(settings::ReadSetting(kName).value, "5000");
}

// What a test writes is seen by the module in its process only while the test lasts: other
// test processes share the Wine prefix.
TEST(PrivateRegistryTest, WritesReachTheModuleAndNothingOutlivesIt) {
    constexpr const char* kName = "TestPrivateSetting";
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        std::string privateRoot;
        {
            PrivateRegistry registry;
            ASSERT_TRUE(registry.Active());
            privateRoot = registry.Root();
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExA(root, "Software\\Torvane", 0, nullptr, 0, KEY_SET_VALUE,
                                      nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            RegSetValueExA(key, kName, 0, REG_SZ, reinterpret_cast<const BYTE*>("private"), 8);
            RegCloseKey(key);
            EXPECT_EQ(settings::ReadSetting(kName).value, "private");
        }
        EXPECT_FALSE(settings::ReadSetting(kName).Found()) << (root == HKEY_CURRENT_USER);
        HKEY left = nullptr;
        // The redirection has ended, so this looks in the real user hive, where the private tree
        // must be gone for both roots.
        EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, privateRoot.c_str(), 0, KEY_READ, &left),
                  ERROR_SUCCESS);
    }
}
#endif

}  // namespace
