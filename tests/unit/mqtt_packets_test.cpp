// The archive's MQTT 5 packets against bytes worked out by hand from the standard's layouts.
#include <gtest/gtest.h>

#include "mqtt/archive_session_packets.h"

using namespace zorvane::mqtt;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace

TEST(MqttPackets, EncodesWhatTheSubscriberSends) {
    ConnectFields withUser;
    withUser.clientId = "arc";
    withUser.user = "u";
    withUser.password = "p";
    withUser.keepAliveSeconds = 30;
    withUser.sessionExpirySeconds = 604800;
    withUser.receiveMaximum = 1000;
    withUser.maximumPacketSize = 0x04020000;
    ConnectFields anonymous;
    anonymous.clientId = "a";
    anonymous.keepAliveSeconds = 0;
    anonymous.receiveMaximum = 0;    // not allowed: 1
    anonymous.password = "ignored";  // no password without a user
    const struct {
        const char* name;
        Bytes made;
        Bytes expected;
    } cases[] = {
        {"CONNECT: no clean start, expiry, receive and packet maximum, user and password",
         EncodeConnect(withUser),
         Join({{0x10, 35, 0, 4},
               Text("MQTT"),
               {5, 0xC0, 0, 30},
               {13, 0x11, 0x00, 0x09, 0x3A, 0x80, 0x21, 0x03, 0xE8, 0x27, 0x04, 0x02, 0, 0},
               {0, 3},
               Text("arc"),
               {0, 1},
               Text("u"),
               {0, 1},
               Text("p")})},
        {"CONNECT without a user", EncodeConnect(anonymous),
         Join({{0x10, 22, 0, 4},
               Text("MQTT"),
               {5, 0x00, 0, 0},
               {8, 0x11, 0, 0, 0, 0, 0x21, 0, 1},
               {0, 1},
               Text("a")})},
        {"SUBSCRIBE at QoS 1", EncodeSubscribe(1, {"a/+", "b"}),
         Join({{0x82, 13, 0, 1, 0}, {0, 3}, Text("a/+"), {0x11}, {0, 1}, Text("b"), {0x11}})},
        {"PUBACK", EncodePuback(0x1234), {0x40, 2, 0x12, 0x34}},
        {"PINGREQ", EncodePingreq(), {0xC0, 0}},
        {"DISCONNECT", EncodeDisconnect(), {0xE0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.made, c.expected);
    }
    // A length over 127 takes two bytes, low seven bits first.
    withUser.clientId.assign(200, 'x');
    const Bytes longer = EncodeConnect(withUser);
    ASSERT_GT(longer.size(), 3u);
    EXPECT_EQ(longer[1], ((longer.size() - 3) & 0x7F) | 0x80);
    EXPECT_EQ(longer[2], (longer.size() - 3) >> 7);
}

TEST(MqttPackets, FramesPacketsAndRefusesOversizedOnes) {
    Bytes big = {0x30, 0x80, 0x01};
    big.resize(3 + 128, 'x');
    const struct {
        const char* name;
        Bytes bytes;
        size_t maxLength;
        Framing framing;
        size_t length;
    } cases[] = {
        {"nothing yet", {}, 100, Framing::NeedMore, 0},
        {"the first byte alone", {0x30}, 100, Framing::NeedMore, 0},
        {"a length still going on", {0x30, 0x80}, 100, Framing::NeedMore, 0},
        {"a body not all there", {0x30, 2, 0}, 100, Framing::NeedMore, 0},
        {"an empty body", {0xD0, 0, 0xD0}, 100, Framing::Whole, 2},
        {"a two-byte length", big, 200, Framing::Whole, 131},
        {"a length of five bytes",
         {0x30, 0x80, 0x80, 0x80, 0x80, 0x01},
         1000,
         Framing::Malformed,
         0},
        // Refused from its header, before its bytes are waited for.
        {"over the bound", {0x30, 0xFF, 0xFF, 0xFF, 0x7F}, 1000, Framing::Malformed, 0},
        {"one byte over the bound", big, 130, Framing::Malformed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t length = 0;
        std::string error;
        EXPECT_EQ(FramePacket(c.bytes.data(), c.bytes.size(), c.maxLength, length, error),
                  c.framing);
        EXPECT_EQ(c.framing == Framing::Malformed, !error.empty()) << error;
        if (c.framing == Framing::Whole) {
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(MqttPackets, DecodesWhatTheBrokerSends) {
    Incoming p;
    std::string error;
    const auto decode = [&](const Bytes& bytes) {
        p = Incoming{};
        error.clear();
        return DecodePacket(bytes.data(), bytes.size(), p, error);
    };

    ASSERT_TRUE(decode({0x20, 3, 0x01, 0x00, 0})) << error;
    EXPECT_EQ(p.type, PacketType::Connack);
    EXPECT_TRUE(p.connack.sessionPresent);
    EXPECT_EQ(p.connack.reason, 0);
    EXPECT_FALSE(p.connack.serverKeepAlive);

    // Every kind of property skipped by its type; the keep-alive and reason string kept.
    ASSERT_TRUE(decode(Join({{0x20, 29, 0x00, 0x86, 26},
                             {0x13, 0, 60},
                             {0x1F, 0, 2},
                             Text("no"),
                             {0x26, 0, 1, 'k', 0, 1, 'v'},
                             {0x12, 0, 1, 'c'},
                             {0x27, 0, 0, 1, 0},
                             {0x24, 1}})))
        << error;
    EXPECT_FALSE(p.connack.sessionPresent);
    EXPECT_EQ(p.connack.reason, 0x86);
    EXPECT_EQ(p.connack.serverKeepAlive, 60);
    EXPECT_EQ(p.connack.reasonString, "no");

    ASSERT_TRUE(decode({0x90, 5, 0, 1, 0, 0x01, 0x87})) << error;
    EXPECT_EQ(p.type, PacketType::Suback);
    EXPECT_EQ(p.suback.packetId, 1);
    EXPECT_EQ(p.suback.reasons, (std::vector<uint8_t>{0x01, 0x87}));

    ASSERT_TRUE(decode(Join({{0x3A, 10, 0, 3}, Text("a/b"), {0, 7, 0}, Text("hi")}))) << error;
    EXPECT_EQ(p.type, PacketType::Publish);
    EXPECT_EQ(p.publish.qos, 1);
    EXPECT_TRUE(p.publish.duplicate);
    EXPECT_EQ(p.publish.packetId, 7);
    EXPECT_EQ(p.publish.topic, "a/b");
    EXPECT_EQ(p.publish.payload, "hi");

    // QoS 0, retained, with properties (payload format, user property) and an empty payload.
    ASSERT_TRUE(
        decode(Join({{0x31, 13, 0, 1}, Text("t"), {9, 0x01, 1, 0x26, 0, 1, 'k', 0, 1, 'v'}})))
        << error;
    EXPECT_EQ(p.publish.qos, 0);
    EXPECT_TRUE(p.publish.retain);
    EXPECT_EQ(p.publish.packetId, 0);
    EXPECT_EQ(p.publish.payload, "");

    ASSERT_TRUE(decode({0xD0, 0})) << error;
    EXPECT_EQ(p.type, PacketType::Pingresp);

    ASSERT_TRUE(decode({0xE0, 0})) << error;
    EXPECT_EQ(p.type, PacketType::Disconnect);
    EXPECT_EQ(p.disconnect.reason, 0);
    ASSERT_TRUE(decode({0xE0, 6, 0x8E, 4, 0x1F, 0, 1, 'x'})) << error;
    EXPECT_EQ(p.disconnect.reason, 0x8E);
    EXPECT_EQ(p.disconnect.reasonString, "x");
}

TEST(MqttPackets, RefusesMalformedAndUnwantedPackets) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* why;
    } cases[] = {
        {"properties longer than the packet", {0x20, 3, 0, 0, 5}, "properties' length"},
        {"a string property past its list", {0x20, 6, 0, 0, 3, 0x1F, 0, 9}, "past its list"},
        {"an unknown property", {0x20, 5, 0, 0, 2, 0x7F, 0}, "unknown property"},
        {"CONNACK's reserved flags", {0x20, 3, 0x02, 0, 0}, "reserved flags"},
        {"a fixed header's reserved flags", {0x21, 3, 0, 0, 0}, "reserved flags"},
        {"bytes after the fields", {0x20, 4, 0, 0, 0, 0xFF}, "bytes after"},
        {"CONNACK too short", {0x20, 1, 0}, "too short"},
        {"SUBACK without reason codes", {0x90, 3, 0, 1, 0}, "no reason codes"},
        {"a topic past the packet", Join({{0x30, 3, 0, 5}, Text("a")}), "topic runs past"},
        {"QoS 1 without packet id", Join({{0x32, 4, 0, 1}, Text("t"), {0}}), "packet identifier"},
        {"QoS 1 with packet id 0", Join({{0x32, 6, 0, 1}, Text("t"), {0, 0, 0}}),
         "packet identifier"},
        {"QoS 2", Join({{0x34, 6, 0, 1}, Text("t"), {0, 1, 0}}), "QoS 2"},
        {"QoS 3", Join({{0x36, 6, 0, 1}, Text("t"), {0, 1, 0}}), "QoS 3"},
        {"a duplicate at QoS 0", Join({{0x38, 4, 0, 1}, Text("t"), {0}}), "duplicate"},
        {"a topic alias", Join({{0x32, 9, 0, 1}, Text("t"), {0, 1, 3, 0x23, 0, 1}}), "topic alias"},
        {"an empty topic", {0x30, 3, 0, 0, 0}, "empty topic"},
        {"a PINGRESP with a body", {0xD0, 1, 0}, "not empty"},
        {"a packet a broker does not send a subscriber", {0x40, 2, 0, 1}, "type 4"},
        {"a length that is not the size", {0xD0, 1}, "3 bytes"},
        {"a length of five bytes", {0xD0, 0x80, 0x80, 0x80, 0x80, 0}, "four bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Incoming packet;
        std::string error;
        EXPECT_FALSE(DecodePacket(c.bytes.data(), c.bytes.size(), packet, error));
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
}
