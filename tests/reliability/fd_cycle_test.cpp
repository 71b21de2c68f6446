// OpenDevice/CloseDevice cycles through the loaded module on a pty, taking every path an open
// can take (fresh, shared, refused format, missing device, released while open): the process's
// open descriptors come back to where they were and the module can be unloaded.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/reliability/loaded_driver.h"
#include "tests/reliability/soak_counts.h"
#include "tests/reliability/test_helpers.h"
#include "tests/support/pty_pair.h"

namespace {

TEST(DeviceCycles, GiveBackEveryDescriptor) {
    PtyPair pty;
    {
        LoadedDriver first(5, pty.Path(), 100);
        LoadedDriver sharer(5, pty.Path(), 100);
        LoadedDriver missing(6, pty.Path() + "-gone", 100);
        const auto cycle = [&](long n) {
            ASSERT_EQ(first.Open(), 1);
            sharer.config.sharedPortHandle = first.config.sharedPortHandle;
            EXPECT_EQ(sharer->OpenDevice(&sharer.config), 1);
            EXPECT_EQ(sharer->CloseDevice(0), 1);  // closes the line for both
            EXPECT_EQ(first->CloseDevice(0), 1);
            EXPECT_EQ(missing.Open(), 0);
            EXPECT_EQ(missing.Status(), kStatusTexts[ST_INIT_FAILED]);
            if (n % 7 == 0) {  // a baud index outside the table: refused, the port stays open
                first.settings.baudIndex = 15;
                EXPECT_EQ(first.Open(), 0);
                first.settings.baudIndex = 6;
                EXPECT_EQ(first->CloseDevice(0), 1);
            }
            LoadedDriver released(5, pty.Path(), 100);
            EXPECT_EQ(released.Open(), 1);  // its release closes the port
        };
        cycle(0);
        const int before = OpenDescriptors();
        const long cycles = SoakCount(1'000, 10'000);
        for (long n = 1; n <= cycles && !HasFatalFailure(); ++n) cycle(n);
        EXPECT_EQ(OpenDescriptors(), before);
        std::printf("%ld open/close cycles: %d descriptors before, %d after\n", cycles, before,
                    OpenDescriptors());
    }
    EXPECT_TRUE(LoadedModule().CanUnloadNow());
}

}  // namespace
