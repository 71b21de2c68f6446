// torvane-line: pace and frame log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "line_process.h"
#include "raw_port.h"

namespace torvane::simtest {
namespace {

using Us = std::chrono::microseconds;

struct PaceCase {
    int baud;
    const char* format;
    // Start, data, parity and stop bits together, given by hand to match the format: 8E2 is 1 + 8
    // + 1 + 2 = 12, and 7O1 is 1 + 7 + 1 + 1 = 10.
    int bitsPerChar;
    size_t count;
};

class LinePaceTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(LinePaceTest, DeliversEachByteAtItsCharacterTime) {
    const PaceCase& c = GetParam();
    TempDir dir;
    LineProcess line(dir, {"--baud", std::to_string(c.baud), "--format", c.format});
    RawPort a(line.A());
    RawPort b(line.B());
    // Integer division rounds down: 9600 8N1 gives 1041 µs instead of 1041.67, so 100 characters
    // count as 104.1 ms. That only loosens the lower bounds.
    const Us charTime(1'000'000LL * c.bitsPerChar / c.baud);
    const Us wireTime = charTime * static_cast<int64_t>(c.count);
    for (const bool aToB : {true, false}) {
        RawPort& from = aToB ? a : b;
        RawPort& to = aToB ? b : a;
        Bytes data(c.count);
        for (size_t i = 0; i < data.size(); ++i) {
            // As 37 is odd, any 256 bytes in a row all differ (11, 48, 85, ...), so a lost,
            // doubled or swapped byte shows up in the comparison.
            data[i] = static_cast<uint8_t>(i * 37 + 11);
        }
        // Taken before the write: a later start would shorten the measured times and could break
        // the lower bounds on a correct line.
        const auto start = Clock::now();
        from.Write(data);
        // The read limit lies beyond the upper bound checked below, so a slow line still delivers
        // its bytes and fails on time, not on content.
        const RawPort::Received got = to.ReadCount(
            data.size(), std::chrono::duration_cast<std::chrono::milliseconds>(3 * wireTime + 2s));
        EXPECT_EQ(got.bytes, data) << (aToB ? "A>B" : "B>A");
        // Never early: the first byte after one character time, the last after all of them.
        EXPECT_GE(got.first - start, charTime - 100us);
        EXPECT_GE(got.last - start, wireTime - 100us);
        EXPECT_LT(got.last - start, 3 * wireTime + 500ms);
    }
}

// The baud rate alone would name two cases 9600, and test names must be unique; with the format
// they become 9600_8N1 and 9600_8E2.
INSTANTIATE_TEST_SUITE_P(
    Formats, LinePaceTest,
    ::testing::Values(PaceCase{9600, "8N1", 10, 100}, PaceCase{9600, "8E2", 12, 100},
                      PaceCase{19200, "7O1", 10, 200}, PaceCase{115200, "8N1", 10, 1000}),
    [](const auto& info) { return std::to_string(info.param.baud) + "_" + info.param.format; });

struct LogLine {
    int64_t us = 0;
    std::string direction;
    size_t length = 0;
    std::string hex;
};

std::vector<LogLine> ParseLog(const std::string& text) {
    std::vector<LogLine> lines;
    std::istringstream in(text);
    for (std::string row; std::getline(in, row);) {
        std::istringstream fields(row);
        LogLine l;
        fields >> l.us >> l.direction >> l.length;
        // Skips the gap before the hex, then takes the rest of the row with its inner spaces. A
        // malformed row is still added, so it counts in the size check.
        std::getline(fields >> std::ws, l.hex);
        lines.push_back(l);
    }
    return lines;
}

TEST(LineLogTest, LogsOneLinePerFrame) {
    TempDir dir;
    const std::string logPath = dir / "frames.log";
    LineProcess line(dir, {"--baud", "9600", "--log", logPath});
    RawPort a(line.A());
    RawPort b(line.B());

    a.Write({0x01, 0x02, 0x03, 0x04});
    a.Write({0x05, 0x06, 0x07, 0x08});  // back to back: the same frame
    EXPECT_EQ(b.ReadCount(8, 2s).bytes.size(), 8U);
    // About 19 character times at 9600 baud, far more than the 3.5 (3.6 ms) of silence that end a
    // Modbus RTU frame.
    std::this_thread::sleep_for(20ms);
    b.Write({0xAA, 0xBB, 0x0C});
    EXPECT_EQ(a.ReadCount(3, 2s).bytes.size(), 3U);
    std::this_thread::sleep_for(20ms);
    a.Write(Bytes(300, 0x5A));  // longer than an RTU frame: cut at 256
    EXPECT_EQ(b.ReadCount(300, 3s).bytes.size(), 300U);
    // The log is read only after the process has exited, when nothing more can be added to it.
    EXPECT_EQ(line.Process().Stop(), 0);

    const std::vector<LogLine> log = ParseLog(ReadFile(logPath));
    // Four rows: the two joined writes, B's three bytes, and the 300-byte burst as 256 + 44. The
    // indexing below relies on this count.
    ASSERT_EQ(log.size(), 4U) << ReadFile(logPath);
    EXPECT_EQ(log[0].direction, "A>B");
    EXPECT_EQ(log[0].length, 8U);
    EXPECT_EQ(log[0].hex, "01 02 03 04 05 06 07 08");
    EXPECT_EQ(log[1].direction, "B>A");
    EXPECT_EQ(log[1].length, 3U);
    EXPECT_EQ(log[1].hex, "aa bb 0c");
    EXPECT_EQ(log[2].direction, "A>B");
    EXPECT_EQ(log[2].length, 256U);
    EXPECT_EQ(log[3].length, 44U);
    EXPECT_EQ(log[3].hex.substr(0, 5), "5a 5a");
    // Times are the first start bits: after the previous frame's bytes, and back to back
    // within the 300-byte burst (256 characters of 1041.67 µs).
    EXPECT_GE(log[1].us - log[0].us, 8 * 1041);
    EXPECT_GE(log[2].us - log[1].us, 3 * 1041);
    // 256 × 1041.67 µs = 266,667 µs. A tolerance of 2 µs means the logged time has to follow the
    // character count, not the moment the process woke up.
    EXPECT_NEAR(log[3].us - log[2].us, 266'667, 2);
}

TEST(LineControlTest, RefusesTheControlSocketOfARunningLine) {
    TempDir dir;
    LineProcess line(dir, {"--baud", "9600"});
    // This must be the very path that LineProcess chose for its socket in the same folder, or the
    // two would not collide.
    ChildProcess second({TORVANE_LINE_EXE, "--control", dir / "line.ctl"}, dir / "second.err");
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(ReadFile(dir / "second.err").find("served by a running line"), std::string::npos)
        << ReadFile(dir / "second.err");
    EXPECT_FALSE(line.Control("status").empty());  // the first line still answers
}

TEST(LineControlTest, LeavesAFileOrALinkAtTheControlPathAsItWas) {
    TempDir dir;
    const std::string file = dir / "notes.txt";
    { std::ofstream(file) << "kept\n"; }
    const std::string link = dir / "notes.lnk";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    for (const std::string& path : {file, link}) {
        ChildProcess line({TORVANE_LINE_EXE, "--control", path}, dir / "line.err");
        EXPECT_EQ(line.Wait(), 1) << path;
        EXPECT_NE(ReadFile(dir / "line.err").find("exists and is not a socket"), std::string::npos)
            << ReadFile(dir / "line.err");
        struct stat st {};
        // lstat does not follow links, so it tells whether the link itself is still there;
        // ReadFile below does follow it and checks the target's text.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(S_ISLNK(st.st_mode), path == link) << path;
        EXPECT_EQ(ReadFile(path), "kept\n") << path;
    }
}

}  // namespace
}  // namespace torvane::simtest
