// The archive's MQTT 5 session against a real mosquitto: what is acknowledged never comes again,
// what is not comes again in the same session, across a dropped connection and a broker restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "mqtt/archive_session.h"
#include "integration/mosquitto_process.h"
#include "integration/sim_process.h"
#include "integration/test_ca.h"
#include "support/loopback.h"
#include "support/test_files.h"

using namespace testing_support;
using namespace zorvane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* STATION = "st1";
constexpr const char* STATION_PASSWORD = "st1-pw";
constexpr const char* TOPIC = "plant/st1/records";

std::vector<std::string> Payloads(const std::vector<SessionMessage>& messages) {
    std::vector<std::string> payloads;
    for (const SessionMessage& message : messages) {
        payloads.push_back(message.payload);
    }
    return payloads;
}

}  // namespace

class ArchiveSession : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        broker_ = Broker();
    }

    std::unique_ptr<MosquittoProcess> Broker(const std::string& extra = "") {
        return std::make_unique<MosquittoProcess>(
            dir_ / "broker",
            std::vector<std::pair<std::string, std::string>>{{STATION, STATION_PASSWORD}}, extra);
    }

    MqttSessionOptions Options() const {
        MqttSessionOptions options;
        options.settings.address = {false, "127.0.0.1", broker_->Port()};
        options.settings.clientId = "archive-test";
        options.settings.user = MES_USER;
        options.settings.password = MES_PASSWORD;
        options.filters = {"plant/+/records"};
        return options;
    }

    // A session connected as options say; sessionPresent as the broker said it.
    std::unique_ptr<MqttSession> Connected(const MqttSessionOptions& options, bool& present) {
        auto session = MqttSession::Create(options);
        std::string error;
        EXPECT_TRUE(session->Connect(present, error)) << error;
        return session;
    }

    // Each of payloads published at QoS 1 by the station's user, in order.
    void Publish(const std::vector<std::string>& payloads) {
        std::ofstream lines(dir_ / "publish.txt");
        for (const std::string& payload : payloads) {
            lines << payload << "\n";
        }
        lines.close();
        const auto result = RunProgram(
            dir_ / "publish", {"/bin/bash", "-c",
                               "exec /usr/bin/mosquitto_pub -V mqttv5 -q 1 -h 127.0.0.1 -p " +
                                   std::to_string(broker_->Port()) + " -u " + STATION + " -P " +
                                   STATION_PASSWORD + " -i test-station -t " + TOPIC + " -l < '" +
                                   (dir_ / "publish.txt").string() + "'"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    // What arrives until count messages have come (or a generous bound for a busy machine).
    static std::vector<SessionMessage> ReceiveAtLeast(MqttSession& session, size_t count) {
        std::vector<SessionMessage> messages;
        std::string error;
        const auto until = Clock::now() + 30s;
        while (messages.size() < count && Clock::now() < until) {
            EXPECT_TRUE(session.Receive(messages, 200ms, error)) << error;
        }
        return messages;
    }

    // What else arrives while the broker has time to send everything it holds.
    static std::vector<SessionMessage> ReceiveRest(MqttSession& session) {
        std::vector<SessionMessage> messages;
        std::string error;
        const auto until = Clock::now() + 1500ms;
        while (Clock::now() < until) {
            EXPECT_TRUE(session.Receive(messages, 100ms, error)) << error;
        }
        return messages;
    }

    // Waits until the broker's log (of its latest start) has text.
    bool WaitLog(const std::string& text) const {
        const auto until = Clock::now() + 30s;
        while (broker_->Log().find(text) == std::string::npos) {
            if (Clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::unique_ptr<MosquittoProcess> broker_;
};

TEST_F(ArchiveSession, AcknowledgedMessagesNeverComeAgainTheOthersComeAgainMarked) {
    bool present = true;
    auto session = Connected(Options(), present);
    EXPECT_FALSE(present);
    ASSERT_TRUE(broker_->WaitSubscribed("archive-test"));
    Publish({"r1", "r2", "r3", "r4"});
    auto got = ReceiveAtLeast(*session, 4);
    ASSERT_EQ(Payloads(got), (std::vector<std::string>{"r1", "r2", "r3", "r4"}));
    for (const auto& message : got) {
        EXPECT_NE(message.packetId, 0);
        EXPECT_FALSE(message.duplicate);
    }
    std::string error;
    ASSERT_TRUE(session->Acknowledge({got[0], got[1]}, error)) << error;
    // Dropped without a goodbye: its socket closed, as when the archive is killed.
    session.reset();

    session = Connected(Options(), present);
    EXPECT_TRUE(present);
    auto again = ReceiveAtLeast(*session, 2);
    const auto rest = ReceiveRest(*session);
    again.insert(again.end(), rest.begin(), rest.end());
    ASSERT_EQ(Payloads(again), (std::vector<std::string>{"r3", "r4"}));
    EXPECT_TRUE(again[0].duplicate && again[1].duplicate);
    // An acknowledgement on the old connection is passed over: it would name another message.
    ASSERT_TRUE(session->Acknowledge({got[2]}, error)) << error;
    ASSERT_TRUE(session->Acknowledge({again[0]}, error)) << error;
    session->Disconnect();

    session = Connected(Options(), present);
    EXPECT_TRUE(present);
    EXPECT_EQ(Payloads(ReceiveAtLeast(*session, 1)), (std::vector<std::string>{"r4"}));
    EXPECT_TRUE(ReceiveRest(*session).empty());
}

TEST_F(ArchiveSession, WhatCameWhileAwayAndWhatWasUnacknowledgedOutlastABrokerRestart) {
    bool present = true;
    auto session = Connected(Options(), present);
    ASSERT_TRUE(broker_->WaitSubscribed("archive-test"));
    Publish({"taken"});
    ASSERT_EQ(Payloads(ReceiveAtLeast(*session, 1)), (std::vector<std::string>{"taken"}));
    session->Disconnect();
    Publish({"away1", "away2"});

    // SIGTERM: the broker saves its sessions, and loads them at the next start.
    broker_->Stop();
    broker_->Start();
    session = Connected(Options(), present);
    EXPECT_TRUE(present);
    auto got = ReceiveAtLeast(*session, 3);
    const auto rest = ReceiveRest(*session);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(Payloads(got), (std::vector<std::string>{"taken", "away1", "away2"}));
    EXPECT_TRUE(got[0].duplicate);
    std::string error;
    EXPECT_TRUE(session->Acknowledge(got, error)) << error;
    // The broker reads a connection's packets in order: once it logs the goodbye, it has taken
    // the acknowledgements too.
    session->Disconnect();
    ASSERT_TRUE(WaitLog("Client archive-test disconnected"));

    // The broker gone: no session, with where it was sought; then it is back, as it was.
    broker_->Stop();
    EXPECT_FALSE(session->Connect(present, error));
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(broker_->Port())), std::string::npos)
        << error;
    broker_->Start();
    ASSERT_TRUE(session->Connect(present, error)) << error;
    EXPECT_TRUE(present);
    EXPECT_TRUE(ReceiveRest(*session).empty());

    // Gone while connected: Receive says so, and what it gave cannot be acknowledged.
    ASSERT_TRUE(broker_->WaitSubscribed("archive-test"));
    Publish({"late"});
    const auto late = ReceiveAtLeast(*session, 1);
    ASSERT_EQ(Payloads(late), (std::vector<std::string>{"late"}));
    broker_->Stop();
    std::vector<SessionMessage> none;
    EXPECT_FALSE(session->Receive(none, 20s, error));
    EXPECT_NE(error.find("receiving: "), std::string::npos) << error;
    EXPECT_FALSE(session->Acknowledge(late, error));
}

TEST_F(ArchiveSession, RefusalsSayWhy) {
    // mosquitto's acl_file never refuses a subscription (it filters what it delivers); a broker
    // that keeps QoS 0 only refuses the session's QoS 1 in effect.
    auto qos0 = Broker("max_qos 0\n");
    const struct {
        const char* name;
        uint16_t port;
        std::string password;
        std::vector<std::string> filters;
        std::string says;
    } cases[] = {
        {"a wrong password",
         broker_->Port(),
         "wrong",
         {"plant/+/records"},
         "the broker refused the connection: not authorised"},
        {"a broker of QoS 0",
         qos0->Port(),
         MES_PASSWORD,
         {"plant/+/records", "plant/#"},
         "refused the subscription to plant/+/records: it grants QoS 0 only"},
        {"a filter the broker ends the connection for",
         broker_->Port(),
         MES_PASSWORD,
         {"plant/#/records"},
         "the broker ended the connection: malformed packet"},
        {"no filter", broker_->Port(), MES_PASSWORD, {}, "no topic filter"},
        {"a filter longer than MQTT carries",
         broker_->Port(),
         MES_PASSWORD,
         {std::string(70000, 'a')},
         "longer than MQTT's 65535 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = Options();
        options.settings.address.port = c.port;
        options.settings.password = c.password;
        options.filters = c.filters;
        auto session = MqttSession::Create(options);
        bool present = false;
        std::string error;
        EXPECT_FALSE(session->Connect(present, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// mosquitto 2.0.11 keeps as many messages unacknowledged with an MQTT 5 client as its Receive
// Maximum says, past its own max_inflight_messages (20 by default, as here): the archive's batch.
TEST_F(ArchiveSession, TheBrokerHoldsBackWhatIsPastTheReceiveMaximum) {
    auto options = Options();
    options.receiveMaximum = 25;
    bool present = false;
    Connected(options, present)->Disconnect();
    std::vector<std::string> published;
    for (int i = 0; i < 30; ++i) {
        published.push_back("m" + std::to_string(i));
    }
    Publish(published);

    auto session = Connected(options, present);
    auto first = ReceiveAtLeast(*session, 25);
    const auto rest = ReceiveRest(*session);
    first.insert(first.end(), rest.begin(), rest.end());
    ASSERT_EQ(Payloads(first), std::vector<std::string>(published.begin(), published.begin() + 25));
    std::string error;
    ASSERT_TRUE(session->Acknowledge(first, error)) << error;
    auto second = ReceiveAtLeast(*session, 5);
    const auto after = ReceiveRest(*session);
    second.insert(second.end(), after.begin(), after.end());
    EXPECT_EQ(Payloads(second), std::vector<std::string>(published.begin() + 25, published.end()));
}

// The broker ends a connection silent past its keep-alive (mosquitto, given 1 s, within about 5 s):
// Receive pings in time, by the broker's keep-alive where it sets its own.
TEST_F(ArchiveSession, AnIdleSessionStaysConnectedThroughItsPings) {
    const struct {
        const char* name;
        std::chrono::seconds keepAlive;
        const char* broker;
        std::chrono::seconds quiet;  // past when the broker would have ended it without pings
        const char* id;              // a session of its own
    } cases[] = {
        {"its own keep-alive", 1s, "", 8s, "archive-own"},
        // mosquitto takes no max_keepalive below 10 s; it ends a connection after 15 s.
        {"the broker's shorter one", 60s, "max_keepalive 10\n", 20s, "archive-broker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broker_.reset();
        broker_ = Broker(c.broker);
        auto options = Options();
        options.settings.keepAlive = c.keepAlive;
        options.settings.clientId = c.id;
        bool present = false;
        auto session = Connected(options, present);
        ASSERT_TRUE(broker_->WaitSubscribed(c.id));
        std::vector<SessionMessage> got;
        std::string error;
        ASSERT_TRUE(session->Receive(got, c.quiet, error)) << error;
        EXPECT_TRUE(got.empty());
        Publish({"after a quiet while"});
        got = ReceiveAtLeast(*session, 1);
        ASSERT_EQ(Payloads(got), (std::vector<std::string>{"after a quiet while"}));
        ASSERT_TRUE(session->Acknowledge(got, error)) << error;
        // Neither "has exceeded timeout, disconnecting" nor "disconnected".
        EXPECT_EQ(broker_->Log().find("Client archive-test "), std::string::npos) << broker_->Log();
    }
}

// The batch Receive gathers is bounded by its bytes as well as its count: once it holds them, the
// broker's messages wait for the next batch. The Maximum Packet Size announced holds the broker
// to what the session takes: a larger message is not sent to it (the broker's own settings
// refuse it at publish time, so no station's message is lost in silence).
TEST_F(ArchiveSession, ABatchIsBoundedByBytesAndNoPacketOverTheAnnouncedMaximumComes) {
    auto options = Options();
    options.batchBytes = 10000;
    options.maxPacketBytes = 8192;
    bool present = false;
    Connected(options, present)->Disconnect();
    std::vector<std::string> published;
    for (int i = 0; i < 6; ++i) {
        published.push_back(std::to_string(i) + std::string(4000, 'm'));
    }
    published.insert(published.begin() + 2, std::string(9000, 'L'));  // over the maximum
    Publish(published);
    published.erase(published.begin() + 2);
    // Each payload by its first byte and its size, so a failure reads short.
    const auto shortly = [](const std::vector<std::string>& payloads) {
        std::vector<std::string> shown;
        for (const std::string& payload : payloads) {
            shown.push_back(payload.substr(0, 1) + " " + std::to_string(payload.size()));
        }
        return shown;
    };

    auto session = Connected(options, present);
    std::vector<SessionMessage> batch = ReceiveAtLeast(*session, 3);
    std::string error;
    // Held: what it has is the batch, whatever else the broker has for it.
    ASSERT_TRUE(session->Receive(batch, 300ms, error)) << error;
    EXPECT_EQ(shortly(Payloads(batch)),
              shortly(std::vector<std::string>(published.begin(), published.begin() + 3)));
    ASSERT_TRUE(session->Acknowledge(batch, error)) << error;
    auto rest = ReceiveAtLeast(*session, 3);
    const auto more = ReceiveRest(*session);
    rest.insert(rest.end(), more.begin(), more.end());
    EXPECT_EQ(shortly(Payloads(rest)),
              shortly(std::vector<std::string>(published.begin() + 3, published.end())));
}

TEST_F(ArchiveSession, TlsChecksTheBrokersCertificateAndName) {
    ASSERT_TRUE(MakeTestCa(dir_));
    const auto path = [&](const std::string& name) { return (dir_ / name).string(); };
    const struct {
        const char* name;
        const char* host;
        const char* certificate;  // the broker's
        bool brokerAsks;          // for the client's certificate
        bool sessionShows;        // its own
        const char* fails;        // nullptr: it connects
    } cases[] = {
        {"this machine by name", "localhost", "local", false, false, nullptr},
        {"this machine by address", "127.0.0.1", "local", false, false, nullptr},
        {"a certificate for another name", "localhost", "other", false, false,
         "certificate verify failed"},
        {"the session's own certificate", "localhost", "local", true, true, nullptr},
        // Under TLS 1.3 the broker refuses it after the client's half of the handshake: the
        // connection ends as the session starts.
        {"no certificate where one is asked for", "localhost", "local", true, false,
         "connecting: "},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        broker_.reset();
        const uint16_t tlsPort = FreeLoopbackPort();
        broker_ = std::make_unique<MosquittoProcess>(
            dir_ / ("tls-broker" + std::to_string(++run)),
            std::vector<std::pair<std::string, std::string>>{{STATION, STATION_PASSWORD}},
            "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + path("ca.pem") +
                "\ncertfile " + path(std::string(c.certificate) + ".pem") + "\nkeyfile " +
                path(std::string(c.certificate) + ".key") + "\n" +
                (c.brokerAsks ? "require_certificate true\n" : ""));
        auto options = Options();
        options.settings.address = {true, c.host, tlsPort};
        options.settings.caFile = path("ca.pem");
        if (c.sessionShows) {
            options.settings.certFile = path("station.pem");
            options.settings.keyFile = path("station.key");
        }
        auto session = MqttSession::Create(options);
        bool present = false;
        std::string error;
        if (c.fails) {
            EXPECT_FALSE(session->Connect(present, error));
            EXPECT_NE(error.find(c.fails), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(session->Connect(present, error)) << error;
        ASSERT_TRUE(broker_->WaitSubscribed("archive-test"));
        Publish({"over TLS"});
        const auto got = ReceiveAtLeast(*session, 1);
        EXPECT_EQ(Payloads(got), (std::vector<std::string>{"over TLS"}));
        EXPECT_TRUE(session->Acknowledge(got, error)) << error;
        session->Disconnect();
    }
}

namespace {

// One side of a loopback connection that a test scripts as a broker would behave.
class ScriptedBroker {
  public:
    ScriptedBroker() {
        listener_ = ListenOnLoopback(port_);
        EXPECT_GE(listener_, 0);
    }
    ~ScriptedBroker() {
        if (client_ >= 0) {
            close(client_);
        }
        close(listener_);
    }
    uint16_t Port() const { return port_; }
    // Ends the connection; what the client sent and this side did not read makes it a reset.
    void Close() {
        close(client_);
        client_ = -1;
    }

    void Accept() {
        timeval wait{30, 0};  // only cuts off a hang
        client_ = accept(listener_, nullptr, nullptr);
        ASSERT_GE(client_, 0);
        setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    // One whole packet from the client: its fixed header and the rest.
    std::vector<uint8_t> ReadPacket() {
        std::vector<uint8_t> packet(1);
        if (!ReadExactly(packet.data(), 1)) {
            return {};
        }
        size_t remaining = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t byte = 0;
            if (!ReadExactly(&byte, 1)) {
                return {};
            }
            packet.push_back(byte);
            remaining |= static_cast<size_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        const size_t header = packet.size();
        packet.resize(header + remaining);
        return ReadExactly(packet.data() + header, remaining) ? packet : std::vector<uint8_t>{};
    }
    void Send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // A QoS 1 PUBLISH without properties.
    static std::vector<uint8_t> Publish(const std::string& topic, uint16_t id,
                                        const std::string& payload) {
        std::vector<uint8_t> body = {static_cast<uint8_t>(topic.size() >> 8),
                                     static_cast<uint8_t>(topic.size())};
        body.insert(body.end(), topic.begin(), topic.end());
        body.insert(body.end(), {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0});
        body.insert(body.end(), payload.begin(), payload.end());
        std::vector<uint8_t> packet = {0x32};
        for (size_t left = body.size();;) {
            const auto digit = static_cast<uint8_t>(left % 128);
            left /= 128;
            packet.push_back(left > 0 ? digit | 0x80 : digit);
            if (left == 0) {
                break;
            }
        }
        packet.insert(packet.end(), body.begin(), body.end());
        return packet;
    }

  private:
    bool ReadExactly(uint8_t* into, size_t count) {
        while (count > 0) {
            const ssize_t n = recv(client_, into, count, 0);
            if (n <= 0) {
                return false;
            }
            into += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }

    int listener_ = -1;
    int client_ = -1;
    uint16_t port_ = 0;
};

}  // namespace

// A broker that sends a packet identifier again before its acknowledgement (mosquitto can, as it
// resumes a session whose messages were in flight): both copies are taken, the connection stays,
// and the identifier is acknowledged once.
TEST(ArchiveSessionScripted, APacketIdentifierUsedAgainIsTakenAndAcknowledgedOnce) {
    ScriptedBroker broker;
    MqttSessionOptions options;
    options.settings.address = {false, "127.0.0.1", broker.Port()};
    options.settings.clientId = "archive-test";
    options.filters = {"plant/+/records"};
    const auto session = MqttSession::Create(options);
    std::thread script([&] {
        broker.Accept();
        ASSERT_EQ(broker.ReadPacket().at(0), 0x10);  // CONNECT
        broker.Send({0x20, 3, 0, 0, 0});             // CONNACK: success
        const std::vector<uint8_t> subscribe = broker.ReadPacket();
        ASSERT_EQ(subscribe.at(0), 0x82);                                // SUBSCRIBE
        broker.Send({0x90, 4, subscribe.at(2), subscribe.at(3), 0, 1});  // SUBACK: QoS 1
        broker.Send(ScriptedBroker::Publish("plant/st1/records", 7, "first"));
        broker.Send(ScriptedBroker::Publish("plant/st1/records", 7, "second"));
    });
    bool present = true;
    std::string error;
    ASSERT_TRUE(session->Connect(present, error)) << error;
    std::vector<SessionMessage> messages;
    for (const auto until = Clock::now() + 30s; messages.size() < 2 && Clock::now() < until;) {
        ASSERT_TRUE(session->Receive(messages, 100ms, error)) << error;
    }
    script.join();
    EXPECT_EQ(Payloads(messages), (std::vector<std::string>{"first", "second"}));
    ASSERT_TRUE(session->Acknowledge(messages, error)) << error;
    session->Disconnect();
    EXPECT_EQ(broker.ReadPacket(), (std::vector<uint8_t>{0x40, 2, 0, 7}));  // one PUBACK
    EXPECT_EQ(broker.ReadPacket(), (std::vector<uint8_t>{0xE0, 1, 0}));     // then DISCONNECT
}

namespace {

struct ScriptedSession {
    ScriptedBroker broker;
    std::unique_ptr<MqttSession> session;
    ScriptedSession() {
        MqttSessionOptions options;
        options.settings.address = {false, "127.0.0.1", broker.Port()};
        options.settings.clientId = "archive-test";
        options.filters = {"plant/+/records"};
        session = MqttSession::Create(options);
    }
};

}  // namespace

// CONNACK's success is reason 0 alone: any other code, one this client does not know too, is a
// refusal. The CONNECT announces the largest packet the session takes.
TEST(ArchiveSessionScripted, AnUnknownConnackReasonIsARefusalAndConnectAnnouncesItsMaximum) {
    for (const uint8_t reason : {0x01, 0x7F, 0xA5}) {
        SCOPED_TRACE(reason);
        ScriptedSession scripted;
        std::vector<uint8_t> connect;
        std::thread script([&] {
            scripted.broker.Accept();
            connect = scripted.broker.ReadPacket();
            scripted.broker.Send({0x20, 3, 0, reason, 0});
        });
        bool present = false;
        std::string error;
        EXPECT_FALSE(scripted.session->Connect(present, error));
        script.join();
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", reason);
        EXPECT_NE(error.find("the broker refused the connection: reason code " + std::string(code)),
                  std::string::npos)
            << error;
        // Property 0x27, Maximum Packet Size: 64 MiB and 128 KiB for a topic and properties.
        const std::vector<uint8_t> maximum = {0x27, 0x04, 0x02, 0x00, 0x00};
        EXPECT_NE(std::search(connect.begin(), connect.end(), maximum.begin(), maximum.end()),
                  connect.end());
    }
}

// A broker that ends the connection as a session taken over and closes it: said so, whichever of
// the acknowledgement or the next receive meets the end first.
TEST(ArchiveSessionScripted, ADisconnectForASessionTakenOverIsSaidWhateverMeetsItFirst) {
    ScriptedSession scripted;
    std::thread script([&] {
        scripted.broker.Accept();
        scripted.broker.ReadPacket();
        scripted.broker.Send({0x20, 3, 0, 0, 0});
        const std::vector<uint8_t> subscribe = scripted.broker.ReadPacket();
        scripted.broker.Send({0x90, 4, subscribe.at(2), subscribe.at(3), 0, 1});
        scripted.broker.Send(ScriptedBroker::Publish("plant/st1/records", 1, "r1"));
    });
    bool present = false;
    std::string error;
    ASSERT_TRUE(scripted.session->Connect(present, error)) << error;
    std::vector<SessionMessage> messages;
    for (const auto until = Clock::now() + 30s; messages.empty() && Clock::now() < until;) {
        ASSERT_TRUE(scripted.session->Receive(messages, 100ms, error)) << error;
    }
    script.join();
    scripted.broker.Send({0xE0, 2, 0x8E, 0});
    scripted.broker.Close();
    error.clear();
    bool ended = !scripted.session->Acknowledge(messages, error);
    for (const auto until = Clock::now() + 30s; !ended && Clock::now() < until;) {
        std::vector<SessionMessage> none;
        ended = !scripted.session->Receive(none, 100ms, error);
    }
    EXPECT_TRUE(ended);
    EXPECT_NE(error.find("the broker ended the connection: session taken over"), std::string::npos)
        << error;
    EXPECT_TRUE(scripted.session->TakenOver());
}

// A broker that pushes far more than the session's budget: the session reads up to the budget of
// what it holds unacknowledged and no further, however the caller keeps the messages (a new
// vector at every Receive here), and reads on as acknowledgements free it; every message comes,
// in order, once.
TEST(ArchiveSessionScripted, WhatIsHeldUnacknowledgedStaysWithinTheBudget) {
    constexpr size_t MESSAGES = 40;
    constexpr size_t PAYLOAD = 256 * 1024;
    constexpr size_t WITHIN = 8;  // messages of PAYLOAD and a topic that reach the budget
    ScriptedBroker broker;
    MqttSessionOptions options;
    options.settings.address = {false, "127.0.0.1", broker.Port()};
    options.settings.clientId = "archive-test";
    options.filters = {"plant/+/records"};
    options.batchBytes = WITHIN * PAYLOAD;
    const auto session = MqttSession::Create(options);
    const auto payload = [&](size_t n) { return std::to_string(n) + std::string(PAYLOAD, 'x'); };
    std::thread script([&] {
        broker.Accept();
        broker.ReadPacket();
        broker.Send({0x20, 3, 0, 0, 0});
        const std::vector<uint8_t> subscribe = broker.ReadPacket();
        broker.Send({0x90, 4, subscribe.at(2), subscribe.at(3), 0, 1});
        // Blocks while the session reads nothing: TCP holds this side back.
        for (size_t n = 0; n < MESSAGES; ++n) {
            broker.Send(ScriptedBroker::Publish("plant/st1/records", static_cast<uint16_t>(n + 1),
                                                payload(n)));
        }
    });
    bool present = false;
    std::string error;
    ASSERT_TRUE(session->Connect(present, error)) << error;
    std::vector<SessionMessage> held;
    for (const auto until = Clock::now() + 30s; held.size() < WITHIN && Clock::now() < until;) {
        std::vector<SessionMessage> some;
        ASSERT_TRUE(session->Receive(some, 100ms, error)) << error;
        std::move(some.begin(), some.end(), std::back_inserter(held));
    }
    // At the budget: more Receives take nothing until an acknowledgement.
    for (int i = 0; i < 5; ++i) {
        std::vector<SessionMessage> more;
        ASSERT_TRUE(session->Receive(more, 100ms, error)) << error;
        std::move(more.begin(), more.end(), std::back_inserter(held));
    }
    EXPECT_EQ(held.size(), WITHIN);
    std::vector<std::string> got = Payloads(held);
    for (const auto until = Clock::now() + 30s; got.size() < MESSAGES && Clock::now() < until;) {
        ASSERT_TRUE(session->Acknowledge(held, error)) << error;
        held.clear();
        ASSERT_TRUE(session->Receive(held, 100ms, error)) << error;
        ASSERT_LE(held.size(), WITHIN);
        for (const std::string& text : Payloads(held)) {
            got.push_back(text);
        }
    }
    script.join();
    ASSERT_EQ(got.size(), MESSAGES);
    for (size_t n = 0; n < MESSAGES; ++n) {
        EXPECT_EQ(got[n], payload(n)) << n;
    }
    session->Disconnect();
}

// A message that takes longer than the keep-alive to come in, the ping's answer behind it: the
// broker is still sending, so the session keeps the connection and takes the message.
TEST(ArchiveSessionScripted, APingAnsweredBehindAMessageStillComingIsNoDeadBroker) {
    constexpr size_t CHUNKS = 80;  // one every 50 ms: twice the broker's 2 s keep-alive
    constexpr size_t CHUNK = 1024;
    ScriptedSession scripted;
    const std::string payload(CHUNKS * CHUNK, 'p');
    std::thread script([&] {
        scripted.broker.Accept();
        scripted.broker.ReadPacket();
        scripted.broker.Send({0x20, 6, 0, 0, 3, 0x13, 0, 2});  // CONNACK: server keep-alive 2 s
        const std::vector<uint8_t> subscribe = scripted.broker.ReadPacket();
        scripted.broker.Send({0x90, 4, subscribe.at(2), subscribe.at(3), 0, 1});
        const std::vector<uint8_t> packet =
            ScriptedBroker::Publish("plant/st1/records", 1, payload);
        const size_t head = packet.size() - payload.size();
        scripted.broker.Send({packet.begin(), packet.begin() + static_cast<ptrdiff_t>(head)});
        for (size_t at = head; at < packet.size(); at += CHUNK) {
            std::this_thread::sleep_for(50ms);
            scripted.broker.Send({packet.begin() + static_cast<ptrdiff_t>(at),
                                  packet.begin() + static_cast<ptrdiff_t>(at + CHUNK)});
        }
    });
    bool present = false;
    std::string error;
    ASSERT_TRUE(scripted.session->Connect(present, error)) << error;
    std::vector<SessionMessage> messages;
    bool connected = true;
    for (const auto until = Clock::now() + 60s;
         connected && messages.empty() && Clock::now() < until;) {
        connected = scripted.session->Receive(messages, 100ms, error);
    }
    script.join();
    EXPECT_TRUE(connected) << error;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].payload, payload);
}
