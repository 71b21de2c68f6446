/*
 * Splits a received Telnet stream into plain data, replies and stored answers, and builds the
 * escaped bytes that go out. Feed takes one byte at a time through a state machine whose state,
 * verb and partial subnegotiation live in the object, so a sequence may be cut at any point
 * between two calls. An answer stays in its slot until ClearAnswers, which must run before a
 * command is sent again, or the old answer passes for the new one.
 */
#include "platform/net/telnet_codec.h"

namespace telnet {

namespace {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kDont = 254;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kWont = 252;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPortOption = 44;
constexpr std::uint8_t kServerOffset = 100;
constexpr std::size_t kLongestSub = 64;

// Must name the same options as Greeting: Negotiate sends nothing for these, so one listed here
// but not greeted would stay unanswered.
bool Wanted(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPortOption;
}

}  // namespace

Bytes Codec::Greeting() {
    return {kIac, kWill, kComPortOption, kIac, kWill, kBinary,
            kIac, kDo,   kBinary,        kIac, kDo,   kSuppressGoAhead};
}

void Codec::Escape(const std::uint8_t* data, std::size_t count, Bytes& out) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(data[i]);
        if (data[i] == kIac) out.push_back(kIac);
    }
}

Bytes Codec::Command(ComPortCommand command, const Bytes& value) {
    Bytes out{kIac, kSb, kComPortOption, command};
    Escape(value.data(), value.size(), out);
    out.insert(out.end(), {kIac, kSe});
    return out;
}

void Codec::ClearAnswers() {
    for (auto& answer : answers) answer.reset();
}

void Codec::Negotiate(std::uint8_t request, std::uint8_t option, Bytes& reply) {
    // Our own greeting already answered the options we want.
    if (request == kDo || request == kDont) {
        if (answeredDo[option] || Wanted(option)) return;
        answeredDo[option] = true;
        // DONT gets no reply, since an unwanted option is never on at this end; DO 1 yields WONT
        // 1.
        if (request == kDo) reply.insert(reply.end(), {kIac, kWont, option});
    } else {
        if (answeredWill[option] || Wanted(option)) return;
        answeredWill[option] = true;
        if (request == kWill) reply.insert(reply.end(), {kIac, kDont, option});
    }
}

void Codec::Command(std::uint8_t b, std::deque<std::uint8_t>& data) {
    if (b == kIac) {
        data.push_back(kIac);
    } else if (b >= kWill && b <= kDont) {
        verb = b;
        state = State::Option;
    } else if (b == kSb) {
        sub.clear();
        state = State::Sub;
    }  // other commands (NOP, GA, ...) carry nothing
}

void Codec::SubByte(std::uint8_t b, std::deque<std::uint8_t>& data) {
    // The 64th byte is still stored; the 65th empties the buffer and is itself the first byte
    // passed on as data.
    if (sub.size() < kLongestSub) {
        sub.push_back(b);
        return;
    }
    // No subnegotiation that this port reads is this long: the server left out its end, and
    // what follows is data.
    sub.clear();
    state = State::Data;
    data.push_back(b);
}

void Codec::EndSub() {
    // An answer to command 1 arrives as 101 and lands in slot 1. With six slots, codes 101 to 105
    // pass and 106 onward are dropped; the test against 100 also keeps the index from going
    // negative.
    if (sub.size() >= 2 && sub[0] == kComPortOption && sub[1] > kServerOffset &&
        static_cast<std::size_t>(sub[1] - kServerOffset) < answers.size()) {
        answers[sub[1] - kServerOffset] = Bytes(sub.begin() + 2, sub.end());
        heardComPort = true;
    }
    sub.clear();
}

void Codec::Feed(const std::uint8_t* bytes, std::size_t count, std::deque<std::uint8_t>& data,
                 Bytes& reply) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (state) {
            case State::Data:
                if (b == kIac) {
                    state = State::Command;
                } else {
                    data.push_back(b);
                }
                break;
            case State::Command:
                // Set before Command runs, because Command may itself move on to Option or Sub;
                // set afterwards, it would undo that.
                state = State::Data;
                Command(b, data);
                break;
            case State::Option:
                Negotiate(verb, b, reply);
                state = State::Data;
                break;
            case State::Sub:
                if (b == kIac)
                    state = State::SubCommand;
                else
                    SubByte(b, data);
                break;
            case State::SubCommand:
                if (b == kIac) {
                    state = State::Sub;
                    // The state goes back to Sub first, since SubByte switches to Data when the
                    // buffer is full.
                    SubByte(kIac, data);
                } else if (b == kSb) {  // the next one begins; this one was cut short
                    sub.clear();
                    state = State::Sub;
                } else {
                    EndSub();  // SE, or a command that cuts the subnegotiation short
                    state = State::Data;
                    if (b != kSe) Command(b, data);
                }
                break;
        }
    }
}

}  // namespace telnet
