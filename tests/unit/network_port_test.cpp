// The network port over a scripted connection: the open's negotiation, reads that hand on data
// only, and what purge and write send.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "link/port_network.h"
#include "link/telnet.h"

using namespace zorvane;
using namespace zorvane::telnet;
using Bytes = std::vector<uint8_t>;

namespace {

// What the server sends, each piece once the port has made at least afterSends sends.
struct Arrival {
    size_t afterSends;
    Bytes bytes;  // empty: the server closes the connection
};

struct SocketScript {
    std::deque<Arrival> arrivals;
    std::vector<Bytes> sent;
    bool shutdown = false;
    bool closed = false;
};

class ScriptedSocket final : public TcpSocket {
  public:
    explicit ScriptedSocket(std::shared_ptr<SocketScript> s) : s_(std::move(s)) {}

    SocketStatus Send(const uint8_t* bytes, size_t length, uint32_t) override {
        s_->sent.emplace_back(bytes, bytes + length);
        return SocketStatus::Ok;
    }

    SocketStatus Receive(uint8_t* buffer, size_t capacity, size_t& count,
                         uint32_t timeoutMs) override {
        count = 0;
        if (s_->arrivals.empty() || s_->arrivals.front().afterSends > s_->sent.size()) {
            // Nothing comes: the wait passes (briefly, so that the test does not spin).
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 1u)));
            return SocketStatus::TimedOut;
        }
        Arrival& next = s_->arrivals.front();
        if (next.bytes.empty()) {
            return SocketStatus::Closed;
        }
        count = std::min(capacity, next.bytes.size());
        std::copy(next.bytes.begin(), next.bytes.begin() + static_cast<long>(count), buffer);
        next.bytes.erase(next.bytes.begin(), next.bytes.begin() + static_cast<long>(count));
        if (next.bytes.empty()) {
            s_->arrivals.pop_front();
        }
        return SocketStatus::Ok;
    }

    void Shutdown() override { s_->shutdown = true; }
    void Close() override { s_->closed = true; }
    uint32_t LastError() const override { return 0; }
    uint32_t NoDelayError() const override { return 0; }

  private:
    std::shared_ptr<SocketScript> s_;
};

const NetAddress RFC2217 = {NetScheme::Rfc2217, "plc-gw", 4000};
const NetAddress RAW = {NetScheme::Socket, "plc-gw", 4001};

// The server's part of a good open: it takes the option after the client's first send, and
// confirms each line setting after the second, with the baud rate given.
std::deque<Arrival> GoodOpen(uint8_t baudHigh = 0x96) {
    return {{1, {IAC, DO, 44, IAC, DO, 0, IAC, WILL, 0}},
            {2, {IAC, SB, 44, 101, 0x00, 0x00, baudHigh, 0x00, IAC, SE}},
            {2, {IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 104, 1, IAC, SE}}};
}

std::unique_ptr<SerialPort> Start(const NetAddress& address, std::shared_ptr<SocketScript> script,
                                  PortOpenFailure* failure = nullptr) {
    return StartNetworkPort(std::make_unique<ScriptedSocket>(script), address, 50, 100, failure);
}

}  // namespace

TEST(NetworkPort, Rfc2217OpenSetsTheLineAndWaitsForTheConfirmations) {
    auto script = std::make_shared<SocketScript>();
    script->arrivals = GoodOpen();
    auto port = Start(RFC2217, script);
    ASSERT_TRUE(port);
    ASSERT_GE(script->sent.size(), 2u);
    EXPECT_EQ(script->sent[0], (Bytes{IAC, WILL, 44, IAC, WILL, 0, IAC, DO, 0}));
    EXPECT_EQ(script->sent[1], (Bytes{IAC, SB, 44, 1,   0x00, 0x00, 0x96, 0x00, IAC, SE, IAC, SB,
                                      44,  2,  8,  IAC, SE,   IAC,  SB,   44,   4,   1,  IAC, SE}));
    // Waiting on after a receive of answers alone, the port acknowledges them with a NOP.
    EXPECT_EQ(std::vector<Bytes>(script->sent.begin() + 2, script->sent.end()),
              (std::vector<Bytes>{{IAC, NOP}}));
    EXPECT_TRUE(script->arrivals.empty());
    const PortSetup setup = port->Setup();
    EXPECT_TRUE(setup.lineSettings);
    EXPECT_TRUE(setup.refused.empty());
    EXPECT_EQ(setup.notes, "nodelay=on");
}

TEST(NetworkPort, Rfc2217OpenFailures) {
    struct Case {
        const char* name;
        std::deque<Arrival> arrivals;
        PortError error;
        const char* detail;
    } cases[] = {
        {"option refused",
         {{1, {IAC, DONT, 44}}},
         PortError::ServerRefused,
         "the server at plc-gw port 4000 refused the COM-PORT-OPTION"},
        {"no answer (a raw TCP port)",
         {},
         PortError::NoAnswer,
         "the server at plc-gw port 4000 did not answer the COM-PORT-OPTION within"},
        {"settings never confirmed",
         {{1, {IAC, DO, 44}}},
         PortError::NoAnswer,
         "the server at plc-gw port 4000 did not confirm SET-BAUDRATE within"},
        {"connection closed", {{1, {}}}, PortError::Other, "closed the connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<SocketScript>();
        script->arrivals = c.arrivals;
        PortOpenFailure failure;
        EXPECT_FALSE(Start(RFC2217, script, &failure));
        EXPECT_EQ(failure.error, c.error);
        EXPECT_NE(failure.detail.find(c.detail), std::string::npos) << failure.detail;
        EXPECT_TRUE(script->closed);
        EXPECT_FALSE(script->shutdown);  // nothing written: nothing to wait for
    }
}

TEST(NetworkPort, ASettingAnsweredWithAnotherValueIsNotedAsRefused) {
    auto script = std::make_shared<SocketScript>();
    script->arrivals = GoodOpen(0x25);  // 0x2500: 9472 baud
    auto port = Start(RFC2217, script);
    ASSERT_TRUE(port);
    const PortSetup setup = port->Setup();
    ASSERT_EQ(setup.refused.size(), 1u);
    EXPECT_EQ(setup.refused[0].call, "SET-BAUDRATE");
    EXPECT_EQ(setup.refused[0].reason, "server answered 9472");
}

TEST(NetworkPort, ReadsHandOnDataOnlyWhateverTheSplit) {
    auto script = std::make_shared<SocketScript>();
    script->arrivals = GoodOpen();
    auto port = Start(RFC2217, script);
    ASSERT_TRUE(port);
    port->PurgeInput();  // as the write does before each frame
    const size_t opened = script->sent.size();
    // The acknowledgement with the purge's answer and a doubled 0xFF cut in pieces across
    // receives, then a server that asks for something.
    script->arrivals = {{opened, {0xAA, 0x45, IAC}},
                        {opened, {SB, 44, 112, 1, IAC}},
                        {opened, {SE, 0xA1, 0x01, IAC}},
                        {opened, {IAC, 0x02, IAC, DO}},
                        {opened, {24}}};
    uint8_t buffer[64];
    size_t count = 0;
    ASSERT_TRUE(port->ReadPort(buffer, sizeof buffer, count));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0xAA, 0x45, 0xA1, 0x01, 0xFF, 0x02}));
    // A receive of commands alone is acknowledged at once with a NOP; the one answer the server
    // asked for went out; nothing else did.
    EXPECT_EQ(
        std::vector<Bytes>(script->sent.begin() + static_cast<long>(opened), script->sent.end()),
        (std::vector<Bytes>{{IAC, NOP}, {IAC, WONT, 24}}));

    // A read of less than what came keeps the rest for the next read.
    script->arrivals = {{0, {0x10, 0x11, 0x12, 0x13}}};
    ASSERT_TRUE(port->ReadPort(buffer, 3, count));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x10, 0x11, 0x12}));
    ASSERT_TRUE(port->ReadPort(buffer, sizeof buffer, count));
    EXPECT_EQ(Bytes(buffer, buffer + count), (Bytes{0x13}));

    // Silence: no bytes, still a good read.
    ASSERT_TRUE(port->ReadPort(buffer, sizeof buffer, count));
    EXPECT_EQ(count, 0u);
}

TEST(NetworkPort, AClosedConnectionIsAFailedRead) {
    for (const NetAddress& address : {RFC2217, RAW}) {
        SCOPED_TRACE(address.port);
        auto script = std::make_shared<SocketScript>();
        if (address.scheme == NetScheme::Rfc2217) {
            script->arrivals = GoodOpen();
        }
        auto port = Start(address, script);
        ASSERT_TRUE(port);
        script->arrivals.push_back({0, {}});
        uint8_t buffer[16];
        size_t count = 0;
        EXPECT_FALSE(port->ReadPort(buffer, sizeof buffer, count));
        EXPECT_EQ(port->LastError(), 0u);
        EXPECT_FALSE(port->ReadPort(buffer, sizeof buffer, count));  // and stays so
    }
}

TEST(NetworkPort, PurgeAndWriteSendWhatTheSchemeNeeds) {
    const Bytes frame = {0xAA, 0x89, 0xFF, 0x00, 0xFF, 0xAA, 0x95};
    for (const NetAddress& address : {RFC2217, RAW}) {
        const bool rfc2217 = address.scheme == NetScheme::Rfc2217;
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "socket");
        auto script = std::make_shared<SocketScript>();
        if (rfc2217) {
            script->arrivals = GoodOpen();
        }
        auto port = Start(address, script);
        ASSERT_TRUE(port);
        EXPECT_EQ(port->Setup().lineSettings, rfc2217);
        const size_t opened = script->sent.size();
        // Stale bytes, a doubled 0xFF cut in two among them, are dropped without a wait.
        script->arrivals = {{0, {0x45, 0xA1}}, {0, {IAC}}, {0, {IAC, 0x33}}};
        port->PurgeInput();
        EXPECT_TRUE(script->arrivals.empty());
        ASSERT_TRUE(port->WritePort(frame.data(), frame.size()));
        std::vector<Bytes> expected;
        if (rfc2217) {
            expected = {{IAC, SB, 44, 12, 1, IAC, SE},
                        {0xAA, 0x89, IAC, IAC, 0x00, IAC, IAC, 0xAA, 0x95}};
        } else {
            expected = {frame};
        }
        EXPECT_EQ(std::vector<Bytes>(script->sent.begin() + static_cast<long>(opened),
                                     script->sent.end()),
                  expected);
        uint8_t buffer[16];
        size_t count = 0;
        ASSERT_TRUE(port->ReadPort(buffer, sizeof buffer, count));
        EXPECT_EQ(count, 0u);
        // Written, so the close ends the connection in order.
        port->ClosePort();
        EXPECT_TRUE(script->shutdown);
        EXPECT_TRUE(script->closed);
    }
}
