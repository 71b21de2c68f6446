// Small helpers shared by the reliability tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "torvane/driver_interface.h"

#if !defined(_WIN32)
#include <dirent.h>

// The descriptors this process has open.
inline int OpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return -1;
    int count = 0;
    while (readdir(folder) != nullptr) ++count;
    closedir(folder);
    return count - 3;  // ".", ".." and the folder's own descriptor
}
#endif

// The tag that the driver makes of the text; the parse must succeed.
inline TagAddress ParsedTag(IDeviceDriver& driver, const std::string& text, std::int16_t dataType) {
    TagAddress tag{};
    tag.dataType = dataType;
    EXPECT_EQ(driver.ParseTagAddress(text.c_str(), &tag), 1) << text;
    return tag;
}
