// Its own executable: the trace target is read once per process, at the first frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/unit/modbus/line_fixture.h"

namespace {

void SetEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// The lines of the file without their time stamps, which must have the documented form.
std::vector<std::string> TracedFrames(const std::filesystem::path& path) {
    const std::regex line(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} (.*)$)");
    std::vector<std::string> frames;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, line)) << text;
        frames.push_back(match[1]);
    }
    return frames;
}

class FrameTraceTest : public DriverOnLine {};

TEST_F(FrameTraceTest, OneLinePerRequestAndReply) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("torvane-trace-" + std::to_string(std::random_device{}()) + ".log");
    std::filesystem::remove(path);
    SetEnvironment("TORVANE_TRACE", path.string());

    TagValue value{};
    value.bitValue = 1;
    EXPECT_EQ(Write(Tag("0x1", DT_BIT), value), 1);
    const TagAddress tag = Tag("4x1", DT_USHORT);
    EXPECT_EQ(Read(tag, value), 1);  // registers only: nothing traced
    EXPECT_EQ(Read(tag, value), 1);
    slave.silent = true;
    EXPECT_EQ(Read(tag, value), 0);
    driver.TraceFrame("Custom", nullptr, 5);

    EXPECT_EQ(TracedFrames(path), (std::vector<std::string>{
                                      "COM1 Write Send 8 01 05 00 00 FF 00 8C 3A",
                                      "COM1 Write Receive 8 01 05 00 00 FF 00 8C 3A",
                                      "COM1 Read Send 8 01 03 00 00 00 01 84 0A",
                                      "COM1 Read Receive 7 01 03 02 00 00 B8 44",
                                      "COM1 Read Send 8 01 03 00 00 00 01 84 0A",
                                      "COM1 Read Receive 0",
                                      "COM1 Custom 0",
                                  }));
    std::error_code ignored;  // still open for appending: Windows keeps it until exit
    std::filesystem::remove(path, ignored);
}

}  // namespace
