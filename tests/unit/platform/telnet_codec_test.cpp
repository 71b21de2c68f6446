/*
 * Checks the Telnet layer of a network port: Escape and Command build what is sent, and Feed sorts
 * what is received into data, replies to send back and answers kept for Answer. The tables of
 * streams are fed twice, at once and byte by byte, because a Codec must carry a half-read command
 * from one call to the next.
 */
#include "platform/net/telnet_codec.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using telnet::Bytes;
using telnet::Codec;

// Telnet commands start with this byte, so a data byte of the same value has to travel doubled.
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kCom = 44;

struct Fed {
    Bytes data;
    Bytes reply;
};

// Feeds `bytes` one call per byte when `split`, else at once.
Fed FeedAll(Codec& codec, const Bytes& bytes, bool split) {
    // Both gather across calls: Feed appends to them and does not clear them.
    std::deque<std::uint8_t> data;
    Bytes reply;
    if (split) {
        for (std::uint8_t b : bytes) codec.Feed(&b, 1, data, reply);
    } else {
        codec.Feed(bytes.data(), bytes.size(), data, reply);
    }
    return {Bytes(data.begin(), data.end()), reply};
}

TEST(TelnetCodec, EscapesAndCommandsDoubleTheIacByte) {
    Bytes out;
    Codec::Escape(Bytes{1, kIac, 0}.data(), 3, out);
    EXPECT_EQ(out, (Bytes{1, kIac, kIac, 0}));
    // 9600 baud is 0x2580, sent as four bytes with the highest first.
    EXPECT_EQ(Codec::Command(telnet::kSetBaudRate, {0, 0, 0x25, 0x80}),
              (Bytes{kIac, kSb, kCom, 1, 0, 0, 0x25, 0x80, kIac, kSe}));
    // Of the three IAC bytes in a row, the first two are the doubled value 255 and the third opens
    // the closing IAC SE.
    EXPECT_EQ(Codec::Command(telnet::kSetBaudRate, {0, 0, 0, kIac}),
              (Bytes{kIac, kSb, kCom, 1, 0, 0, 0, kIac, kIac, kIac, kSe}));
}

// A refusal goes out once per option: DO (253) for option 24 sent twice gets one WONT (252), so
// the two sides cannot keep answering each other. An unwanted WILL (251) gets DONT (254).
TEST(TelnetCodec, ReceivedStreamsGiveDataRepliesAndAnswersWhole) {
    const struct {
        const char* name;
        Bytes in;
        Bytes data;
        Bytes reply;
    } cases[] = {
        {"plain data with a doubled IAC", {1, kIac, kIac, 2}, {1, kIac, 2}, {}},
        {"an unknown option is refused once",
         {kIac, 253, 24, kIac, 253, 24, 7},
         {7},
         {kIac, 252, 24}},
        {"an offered option that we did not ask for", {kIac, 251, 1, 9}, {9}, {kIac, 254, 1}},
        {"wanted options need no answer", {kIac, 253, kCom, kIac, 251, 0, kIac, 251, 3}, {}, {}},
        {"a notification is dropped", {5, kIac, kSb, kCom, 107, 0x30, kIac, kSe, 6}, {5, 6}, {}},
        {"NOP and GA carry nothing", {kIac, 241, 4, kIac, 249}, {4}, {}},
    };
    for (const auto& c : cases) {
        for (bool split : {false, true}) {
            // A fresh codec for each pass: one that had already refused option 24 would stay
            // silent the second time.
            Codec codec;
            const Fed fed = FeedAll(codec, c.in, split);
            EXPECT_EQ(fed.data, c.data) << c.name << (split ? " (byte by byte)" : "");
            EXPECT_EQ(fed.reply, c.reply) << c.name << (split ? " (byte by byte)" : "");
        }
    }
}

// The server's code is the command's plus 100, so 101 answers command 1, kSetBaudRate. A later
// answer replaces an earlier one: 19200 (0x4B00) gives way to 255, whose doubled IAC is undone.
TEST(TelnetCodec, KeepsTheServersAnswersUntilCleared) {
    Codec codec;
    FeedAll(codec, {kIac, kSb, kCom, 101, 0, 0,    0x4B, 0x00, kIac, kSe,  // baud 19200
                    kIac, kSb, kCom, 103, 3, kIac, kSe,                    // even parity
                    kIac, kSb, kCom, 101, 0, 0,    0,    kIac, kIac, kIac, kSe},
            true);
    ASSERT_TRUE(codec.Answer(telnet::kSetBaudRate));
    EXPECT_EQ(*codec.Answer(telnet::kSetBaudRate), (Bytes{0, 0, 0, kIac}));  // the last one
    EXPECT_EQ(*codec.Answer(telnet::kSetParity), Bytes{3});
    EXPECT_FALSE(codec.Answer(telnet::kSetDataSize));
    codec.ClearAnswers();
    EXPECT_FALSE(codec.Answer(telnet::kSetBaudRate));
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A server that breaks off its subnegotiations loses no more than the bytes they swallow.
TEST(TelnetCodec, BrokenSubnegotiationsEndWithoutLosingTheDataAfterThem) {
    const Bytes baud{kIac, kSb, kCom, 101, 0, 0, 0x25, 0x80, kIac, kSe};
    const Bytes open{kIac, kSb, kCom, 107, 0x30};  // no IAC SE
    // The limit of 64 counts the option and the code, such as kCom and 107, which leaves 62 bytes.
    const Bytes swallowed(64 - 2, 0x11);           // the longest subnegotiation kept
    const Bytes after(300, 0x22);
    const struct {
        const char* name;
        Bytes in;
        Bytes data;
        Bytes reply;
        bool baudAnswered;
    } cases[] = {
        {"IAC SB inside one starts the next", Join({open, baud, {7}}), {7}, {}, true},
        {"a command inside one ends it and is answered",
         Join({open, {kIac, 251, 24, 8}}),
         {8},
         {kIac, 254, 24},
         false},
        {"one that never ends keeps the bytes up to its limit",
         Join({{kIac, kSb, kCom, 107}, swallowed, after}),
         after,
         {},
         false},
        {"a doubled IAC at the limit is a data byte",
         Join({{kIac, kSb, kCom, 107}, swallowed, {kIac, kIac, 9}}),
         {kIac, 9},
         {},
         false},
        {"the rest of an overlong one is data up to its end, then a whole one counts",
         Join({{kIac, kSb, kCom, 101}, Bytes(10000, 0x11), {kIac, kSe}, baud, {0x42}}),
         Join({Bytes(10000 - 62, 0x11), {0x42}}),
         {},
         true},
    };
    // In the last row 62 of the 10000 bytes are swallowed and 9938 come out as data; the IAC SE
    // after them adds none, and the complete answer that follows is still kept.
    for (const auto& c : cases) {
        for (bool split : {false, true}) {
            Codec codec;
            const Fed fed = FeedAll(codec, c.in, split);
            EXPECT_EQ(fed.data, c.data) << c.name << (split ? " (byte by byte)" : "");
            EXPECT_EQ(fed.reply, c.reply) << c.name;
            EXPECT_EQ(codec.Answer(telnet::kSetBaudRate).has_value(), c.baudAnswered) << c.name;
        }
    }
}

}  // namespace
