#pragma once
// The MQTT 5 packets a subscriber needs, as bytes: what it sends (CONNECT, SUBSCRIBE, PUBACK,
// PINGREQ, DISCONNECT) encoded, what the broker sends (CONNACK, SUBACK, PUBLISH, PINGRESP,
// DISCONNECT) decoded. Portable, no I/O. Every length read from the network is checked against
// what is there: a malformed or oversized packet is an error with why, never a read past it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvane::mqtt {

enum class PacketType : uint8_t {
    Connect = 1,
    Connack = 2,
    Publish = 3,
    Puback = 4,
    Subscribe = 8,
    Suback = 9,
    Pingreq = 12,
    Pingresp = 13,
    Disconnect = 14,
};

// The largest Remaining Length that MQTT's four-byte variable integer holds.
constexpr uint32_t MAX_REMAINING_LENGTH = 268435455;

struct ConnectFields {
    std::string clientId;
    std::string user;                     // empty: none
    std::optional<std::string> password;  // only with a user
    uint16_t keepAliveSeconds = 30;
    uint32_t sessionExpirySeconds = 0;
    uint16_t receiveMaximum = 65535;  // 0 is not allowed: taken as 1
    uint32_t maximumPacketSize = 0;   // the largest packet this client takes; 0: none announced
    bool cleanStart = false;
};

std::vector<uint8_t> EncodeConnect(const ConnectFields& fields);
// Every filter at QoS 1, retained messages sent only for a new subscription.
std::vector<uint8_t> EncodeSubscribe(uint16_t packetId, const std::vector<std::string>& filters);
std::vector<uint8_t> EncodePuback(uint16_t packetId);
std::vector<uint8_t> EncodePingreq();
std::vector<uint8_t> EncodeDisconnect(uint8_t reason = 0);

enum class Framing { Whole, NeedMore, Malformed };

// Whether bytes begin with a whole packet: its fixed header and Remaining Length, then that many
// bytes. Whole with its full length in length; NeedMore when more must come (with the full length
// in length once the header has come, else 0); Malformed with why (a length over five bytes, or a
// packet over maxLength, the caller's bound).
Framing FramePacket(const uint8_t* bytes, size_t size, size_t maxLength, size_t& length,
                    std::string& error);

struct Connack {
    bool sessionPresent = false;
    uint8_t reason = 0;
    std::optional<uint16_t> serverKeepAlive;  // the broker's keep alive, which then holds
    std::string reasonString;                 // the broker's own words, when it gave any
};

struct Suback {
    uint16_t packetId = 0;
    std::vector<uint8_t> reasons;  // one per filter, in order
};

struct Publish {
    uint8_t qos = 0;
    bool duplicate = false;
    bool retain = false;
    uint16_t packetId = 0;  // QoS 1 only
    std::string topic;
    std::string payload;
};

struct Disconnect {
    uint8_t reason = 0;
    std::string reasonString;
};

// One packet from the broker, decoded; type says which member holds it (PINGRESP has none).
struct Incoming {
    PacketType type = PacketType::Pingresp;
    Connack connack;
    Suback suback;
    Publish publish;
    Disconnect disconnect;
};

// Decodes one whole packet (as FramePacket found it). False with why when it is malformed, is no
// packet a broker sends a subscriber, or is one this subscriber never allows: QoS 2 (it
// subscribes at QoS 1) and a topic alias (it allows none).
bool DecodePacket(const uint8_t* bytes, size_t size, Incoming& packet, std::string& error);

}  // namespace zorvane::mqtt
