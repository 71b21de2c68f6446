// The Telnet stream of an RFC 2217 port: COM-PORT-OPTION commands out, data un-escaped in.
//
// 1. Data bytes 0xFF (IAC) are doubled on the way out and undoubled on the way in.
// 2. The client offers BINARY both ways, asks for SUPPRESS-GO-AHEAD and offers COM-PORT-OPTION
//    (Greeting). A request for another option is refused once (WONT / DONT); a request already
//    answered is not answered again, so two peers never loop.
// 3. A server's COM-PORT answer (its command code + 100) is kept per command until cleared;
//    notifications (line and modem state) are read and dropped.
// 4. A subnegotiation ends at IAC SE; IAC SB inside one starts the next, and any other command
//    inside one ends it and is then read as a command. Bad input never grows memory: past
//    64 bytes a subnegotiation is dropped and the bytes that follow are data, so one that
//    never ends costs only the data that it swallowed. A command byte that names nothing
//    ends the sequence.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace telnet {

using Bytes = std::vector<std::uint8_t>;

enum ComPortCommand : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
};

class Codec {
public:
    static Bytes Greeting();
    static void Escape(const std::uint8_t* data, std::size_t count, Bytes& out);
    // IAC SB COM-PORT-OPTION command value IAC SE, with IAC in the value doubled.
    static Bytes Command(ComPortCommand command, const Bytes& value);

    // Un-escapes received bytes into `data`; what must be answered goes to `reply`.
    void Feed(const std::uint8_t* bytes, std::size_t count, std::deque<std::uint8_t>& data,
              Bytes& reply);
    // The value the server answered to `command`, if it has since the last ClearAnswers.
    const std::optional<Bytes>& Answer(ComPortCommand command) const { return answers[command]; }
    void ClearAnswers();
    // A wait for answers ran out; Silent until the server answers a COM-PORT command.
    void NoteUnanswered() { unanswered = true; }
    bool Silent() const { return unanswered && !heardComPort; }

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    void Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& reply);
    void Command(std::uint8_t b, std::deque<std::uint8_t>& data);
    void SubByte(std::uint8_t b, std::deque<std::uint8_t>& data);
    void EndSub();

    State state = State::Data;
    std::uint8_t verb = 0;
    Bytes sub;
    std::array<bool, 256> answeredDo{};    // we said WILL or WONT to the option
    std::array<bool, 256> answeredWill{};  // we said DO or DONT to the option
    std::array<std::optional<Bytes>, 6> answers{};
    bool heardComPort = false;
    bool unanswered = false;
};

}  // namespace telnet
