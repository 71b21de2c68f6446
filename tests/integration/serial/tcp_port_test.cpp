// SerialPort over the system's comm layer on a TCP connection, the test playing the device
// server on 127.0.0.1.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#ifdef _WIN32
#include "platform/win32/win32_comm_api.h"
#else
#include "platform/posix/posix_comm_api.h"
#endif
#include "platform/net/telnet_codec.h"
#include "serial/byte_buffer.h"
#include "serial/serial_port.h"
#include "tests/support/scoped_variable.h"

namespace {

constexpr const char* kCom7 = "\\\\.\\COM7";
constexpr int kHangMs = 10000;

using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using SystemApi = Win32CommApi;
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
void CloseSocket(Socket s) { ::closesocket(s); }
constexpr int kNoSignal = 0;

// Whether `s` has something to read (a connection to accept) within `ms`.
bool Readable(Socket s, int ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, &readable, nullptr, nullptr, &wait) == 1;
}

// The peer's own use of Winsock.
const bool kWinsock = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using SystemApi = PosixCommApi;
using Socket = int;
constexpr Socket kNoSocket = -1;
void CloseSocket(Socket s) { ::close(s); }
constexpr int kNoSignal = MSG_NOSIGNAL;

bool Readable(Socket s, int ms) {
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}
#endif

// A device server with one connection at a time; the port number stays across Stop/Listen.
class Peer {
public:
    Peer() { Listen(); }
    ~Peer() {
        Drop();
        Stop();
    }

    void Listen() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
#ifndef _WIN32
        // Windows would let a second listener share the port.
        const int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
        socklen_t size = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
    }
    void Stop() {
        if (listener != kNoSocket) CloseSocket(listener);
        listener = kNoSocket;
    }
    std::string Url(const char* scheme = "tcp") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
    }

    bool Accept() {
        if (!Readable(listener, kHangMs)) return false;
        Drop();
        connection = ::accept(listener, nullptr, nullptr);
        return connection != kNoSocket;
    }
    void Drop() {
        if (connection != kNoSocket) CloseSocket(connection);
        connection = kNoSocket;
    }
    void Send(const ByteBuffer& bytes) {
        ASSERT_EQ(::send(connection, reinterpret_cast<const char*>(bytes.data()),
                         static_cast<int>(bytes.size()), kNoSignal),
                  static_cast<int>(bytes.size()));
    }
    ByteBuffer Receive(std::size_t count) {
        ByteBuffer got;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kHangMs);
        while (got.size() < count && Clock::now() < deadline) {
            if (!Readable(connection, 100)) continue;
            std::uint8_t chunk[256];
            const int n = ::recv(connection, reinterpret_cast<char*>(chunk), sizeof chunk, 0);
            if (n <= 0) break;
            got.insert(got.end(), chunk, chunk + n);
        }
        return got;
    }

private:
    Socket listener = kNoSocket;
    Socket connection = kNoSocket;
    std::uint16_t port = 0;
};

class TcpPort : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(port.Open(kCom7, 2048, 2048), 0u);
        ASSERT_TRUE(peer.Accept());
        ASSERT_EQ(port.SetFormat(9600, 8, NOPARITY, ONESTOPBIT), 0u);
        port.SetEventMask(EV_RXCHAR);
        ASSERT_EQ(port.SetReadTimeouts(2), 0u);
    }

    ByteBuffer ReadAll(std::size_t capacity, DWORD expectedResult = 0) {
        ByteBuffer buffer(capacity);
        DWORD count = 0;
        EXPECT_EQ(port.Read(buffer.data(), capacity, &count, nullptr, INFINITE), expectedResult);
        buffer.resize(count);
        return buffer;
    }
    // Reads end empty until the close has reached the port (at once on POSIX, later on Winsock
    // under Wine); then the first failure is the lost connection.
    void ExpectLost() {
        DWORD result = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(kHangMs);
        ByteBuffer buffer(8);
        DWORD count = 0;
        while (result == 0 && Clock::now() < deadline) {
            result = port.Read(buffer.data(), 8, &count, nullptr, INFINITE);
            EXPECT_EQ(count, 0u);
        }
        EXPECT_EQ(result, ERROR_NETNAME_DELETED);
    }
    DWORD Write(const ByteBuffer& bytes) {
        DWORD written = 0;
        return port.Write(bytes.data(), bytes.size(), &written, nullptr, 2000);
    }

    Peer peer;
    ScopedVariable mapping{"TORVANE_COM7", peer.Url().c_str()};
    SystemApi api;
    SerialPort port{api};
};

const ByteBuffer kWithZeros = {0x01, 0x00, 0x03, 0xFF, 0x00, 0x0D, 0x0A};

TEST_F(TcpPort, BytesCrossBothWaysAndASplitReplyIsReadWhole) {
    EXPECT_EQ(port.GetBaudRate(), 9600);  // kept for the host, though the gateway sets the line
    ASSERT_EQ(Write(kWithZeros), 0u);
    EXPECT_EQ(peer.Receive(kWithZeros.size()), kWithZeros);

    // Three segments 5 ms apart come within the 30 ms interval of one read.
    std::thread sender([&] {
        for (std::size_t at = 0; at < kWithZeros.size(); at += 3) {
            peer.Send(ByteBuffer(kWithZeros.begin() + at,
                                 kWithZeros.begin() + std::min(at + 3, kWithZeros.size())));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    port.SetReadTimeouts(1);
    EXPECT_EQ(ReadAll(kWithZeros.size()), kWithZeros);
    sender.join();
}

// A gateway that forwards each byte of the line in a segment of its own, about 1 ms apart at
// 9600 baud: reads under the frame reply end's time-outs lose and reorder nothing.
TEST_F(TcpPort, AReplyOfOneByteASegmentIsReadWhole) {
    const ByteBuffer reply = {0x01, 0x03, 0x04, 0x00, 0x2A, 0xFF, 0x00, 0x12, 0x34};
    COMMTIMEOUTS timeouts{2, 0, 1000, 0, 0};
    ASSERT_TRUE(port.ApplyTimeouts(timeouts));
    std::thread sender([&] {
        for (std::uint8_t b : reply) {
            peer.Send({b});
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ByteBuffer got;
    for (std::size_t reads = 0; reads < reply.size() && got.size() < reply.size(); ++reads) {
        const ByteBuffer part = ReadAll(reply.size() - got.size());
        got.insert(got.end(), part.begin(), part.end());
    }
    sender.join();
    EXPECT_EQ(got, reply);
}

// The queue of a lost connection can no longer be asked, as on a serial port that has gone;
// once that has been seen, the next write connects again.
TEST_F(TcpPort, ALostConnectionFailsTheQueueQuery) {
    peer.Send({1, 2, 3});
    peer.Drop();
    COMSTAT stat{};
    DWORD errors = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (api.ClearCommError(port.portHandle, &errors, &stat) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(api.GetLastError(), ERROR_NETNAME_DELETED);
    ASSERT_EQ(Write(kWithZeros), 0u);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(kWithZeros.size()), kWithZeros);
}

TEST_F(TcpPort, PurgeDropsWhatHasArrivedAndASilentPeerIsATimeOut) {
    peer.Send({1, 2, 3});
    COMSTAT stat{};
    DWORD errors = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangMs);
    do {
        ASSERT_TRUE(api.ClearCommError(port.portHandle, &errors, &stat));
    } while (stat.cbInQue < 3 && Clock::now() < deadline);
    EXPECT_EQ(stat.cbInQue, 3u);
    ASSERT_TRUE(api.PurgeComm(port.portHandle, PURGE_RXCLEAR));
    ASSERT_TRUE(api.ClearCommError(port.portHandle, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    // Nothing comes: the read ends under its time-outs with no bytes and no error.
    EXPECT_EQ(ReadAll(8), ByteBuffer{});
}

TEST_F(TcpPort, AClosedConnectionIsLostThenReconnectedWithBackOff) {
    peer.Drop();
    ExpectLost();
    // The first reconnect is at once; the peer still listens.
    ASSERT_EQ(Write(kWithZeros), 0u);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(kWithZeros.size()), kWithZeros);

    peer.Drop();
    peer.Stop();
    ExpectLost();
    EXPECT_EQ(Write(kWithZeros), ERROR_CONNECTION_REFUSED);
    EXPECT_EQ(Write(kWithZeros), ERROR_NETNAME_DELETED);  // within the back-off: not tried

    peer.Listen();
    DWORD result = ERROR_NETNAME_DELETED;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kHangMs);
    while (result != 0 && Clock::now() < deadline) {
        result = Write(kWithZeros);
        if (result != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(result, 0u);
    ASSERT_TRUE(peer.Accept());
    EXPECT_EQ(peer.Receive(kWithZeros.size()), kWithZeros);
    peer.Send({0x42});
    EXPECT_EQ(ReadAll(4), ByteBuffer{0x42});
}

// An RFC 2217 server: answers each line command with its value, the rate with `rate` if set,
// until the client closes.
void ServeLineFormat(Peer& peer, std::optional<telnet::Bytes> rate) {
    ASSERT_TRUE(peer.Accept());
    ByteBuffer stream;
    for (;;) {
        const ByteBuffer got = peer.Receive(1);
        if (got.empty()) return;
        stream.insert(stream.end(), got.begin(), got.end());
        // IAC SB 44 command value... IAC SE (no IAC in the values used here)
        for (;;) {
            const auto sb = std::find(stream.begin(), stream.end(), 250);
            const auto se = std::find(sb, stream.end(), 240);
            if (se == stream.end() || se - sb < 4) break;
            const std::uint8_t command = sb[2];
            telnet::Bytes value(sb + 3, se - 1);
            if (command == telnet::kSetBaudRate && rate) value = *rate;
            peer.Send(telnet::Codec::Command(telnet::ComPortCommand(command + 100), value));
            stream.erase(stream.begin(), se + 1);
        }
    }
}

TEST(Rfc2217Port, TheLineFormatCountsOnlyWhenTheServerTakesIt) {
    for (const bool refused : {false, true}) {
        Peer peer;
        const ScopedVariable mapping("TORVANE_COM7", peer.Url("rfc2217").c_str());
        SystemApi api;
        SerialPort port(api);
        std::thread server(ServeLineFormat, std::ref(peer),
                           refused ? std::optional(telnet::Bytes{0, 0, 0x25, 0x80}) : std::nullopt);
        ASSERT_EQ(port.Open(kCom7, 2048, 2048), 0u);
        EXPECT_EQ(port.SetFormat(19200, 8, EVENPARITY, ONESTOPBIT),
                  refused ? ERROR_INVALID_PARAMETER : 0u)
            << (refused ? "refused" : "taken");
        EXPECT_EQ(port.GetBaudRate(), refused ? 9600 : 19200);
        port.Close();
        server.join();
    }
}

// A server that takes the connection but never answers COM-PORT-OPTION costs one wait: the
// open's own line format runs out, later line settings fail without another.
TEST(Rfc2217Port, ASilentServerIsWaitedForOnce) {
    Peer peer;
    const ScopedVariable mapping("TORVANE_COM7", peer.Url("rfc2217").c_str());
    const ScopedVariable timeout("TORVANE_CONNECT_TIMEOUT_MS", "2000");
    SystemApi api;
    SerialPort port(api);
    EXPECT_EQ(port.Open(kCom7, 2048, 2048), ERROR_TIMEOUT);  // its 9600 8N1 is not answered
    ASSERT_TRUE(port.IsOpen());
    ASSERT_TRUE(peer.Accept());
    const auto start = Clock::now();
    EXPECT_EQ(port.SetFormat(19200, 8, EVENPARITY, ONESTOPBIT), ERROR_TIMEOUT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));  // not a second wait
}

TEST(TcpPortOpen, FailsWithTheReason) {
    Peer closed;
    closed.Stop();
    const ScopedVariable timeout("TORVANE_CONNECT_TIMEOUT_MS", "1000");
    const struct {
        std::string url;
        DWORD expected;
        DWORD orElse;
    } cases[] = {
        {closed.Url(), ERROR_CONNECTION_REFUSED, ERROR_CONNECTION_REFUSED},
        // Resolved by the system's resolver, which may only time out where DNS is unreachable.
        {"tcp://no-such-host.invalid:502", ERROR_HOST_UNREACHABLE, ERROR_TIMEOUT},
        {"tcp://127.0.0.1:0", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
        {"rfc2217:/127.0.0.1:502", ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        const ScopedVariable mapping("TORVANE_COM7", c.url.c_str());
        SystemApi api;
        SerialPort port(api);
        const DWORD result = port.Open(kCom7, 2048, 2048);
        EXPECT_TRUE(result == c.expected || result == c.orElse) << c.url << ": " << result;
        EXPECT_FALSE(port.IsOpen()) << c.url;
    }
}

}  // namespace
