// The receive path of an RFC 2217 port: server bytes in random segments through the Telnet
// codec into the input queue. A stream of well-formed commands between data gives exactly the
// data; any stream gives no more data than it has bytes and a bounded reply.
#include <fuzzer/FuzzedDataProvider.h>

#include <deque>

#include "platform/net/telnet_codec.h"

namespace {

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kComPortOption = 44;
// One refusal per option and direction, and none for the options the client wants.
constexpr std::size_t kLongestReply = 2 * 256 * 3;

// A server stream of data and whole commands; `data` gets the data bytes it carries.
telnet::Bytes WellFormed(FuzzedDataProvider& in, telnet::Bytes& data) {
    telnet::Bytes stream;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 3)) {
            case 0: {  // data, IAC doubled
                const std::uint8_t b = in.ConsumeIntegral<std::uint8_t>();
                data.push_back(b);
                telnet::Codec::Escape(&b, 1, stream);
                break;
            }
            case 1:  // negotiation
                stream.insert(stream.end(),
                              {kIac, in.ConsumeIntegralInRange<std::uint8_t>(251, 254),
                               in.ConsumeIntegral<std::uint8_t>()});
                break;
            case 2: {  // a whole subnegotiation that fits
                stream.insert(stream.end(), {kIac, kSb, kComPortOption,
                                             in.ConsumeIntegralInRange<std::uint8_t>(100, 112)});
                const auto value = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 60));
                telnet::Codec::Escape(value.data(), value.size(), stream);
                stream.insert(stream.end(), {kIac, kSe});
                break;
            }
            default:  // a command without arguments: NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
                stream.insert(stream.end(),
                              {kIac, in.ConsumeIntegralInRange<std::uint8_t>(241, 249)});
                break;
        }
    }
    return stream;
}

// Feeds `stream` in segments whose sizes come from `cuts`.
void Feed(telnet::Codec& codec, const telnet::Bytes& stream, FuzzedDataProvider& cuts,
          std::deque<std::uint8_t>& data, telnet::Bytes& reply) {
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(
            stream.size() - at, cuts.remaining_bytes() ? cuts.ConsumeIntegralInRange(1, 64) : 64);
        codec.Feed(stream.data() + at, n, data, reply);
        at += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const bool wellFormed = in.ConsumeBool();
    const auto cutBytes = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
    FuzzedDataProvider cuts(cutBytes.data(), cutBytes.size());
    telnet::Codec codec;
    std::deque<std::uint8_t> data;
    telnet::Bytes reply;
    if (wellFormed) {
        telnet::Bytes expected;
        const telnet::Bytes stream = WellFormed(in, expected);
        Feed(codec, stream, cuts, data, reply);
        if (!std::equal(data.begin(), data.end(), expected.begin(), expected.end()))
            __builtin_trap();
    } else {
        const auto stream = in.ConsumeRemainingBytes<std::uint8_t>();
        Feed(codec, stream, cuts, data, reply);
        if (data.size() > stream.size()) __builtin_trap();
    }
    if (reply.size() > kLongestReply) __builtin_trap();
    return 0;
}
