#pragma once
// A persistent MQTT 5 session that acknowledges a message only when told to. libmosquitto sends
// its PUBACK before it hands a message over, so a subscriber that must not lose a message cannot
// use it: this client speaks the few packets a subscriber needs (CONNECT, SUBSCRIBE, PUBLISH in,
// PUBACK out, PINGREQ, DISCONNECT) itself, over TCP or TLS, and sends a PUBACK only from
// Acknowledge. A message never acknowledged stays the broker's: it sends it again in the same
// session after a reconnect.
//
// One thread drives it: Connect, then Receive and Acknowledge in turn; nothing runs behind the
// caller's back, so keep-alive pings go out from Receive.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mqtt/mqtt_settings.h"

namespace zorvane {

struct MqttSessionOptions {
    MqttSettings settings;  // broker, client id (fixed: the session follows it), user, TLS
    std::vector<std::string> filters;  // subscribed at QoS 1 at every connection
    std::chrono::seconds sessionExpiry{7 * 24 * 3600};
    // How many QoS 1 messages the broker may have unacknowledged with us at once (MQTT 5 Receive
    // Maximum): the largest batch Receive can gather.
    uint16_t receiveMaximum = 1000;
    // The largest packet taken, announced to the broker as the Maximum Packet Size: a 64 MiB
    // message with its topic and properties. The broker then never sends a larger one (it drops
    // it for this client), so a message over it cannot be sent again and again.
    uint32_t maxPacketBytes = 64 * 1024 * 1024 + 128 * 1024;
    // The budget of what the session has received and not yet acknowledged (topics and
    // payloads): once that reaches it, Receive reads nothing more from the connection until an
    // acknowledgement brings it below (the broker then waits, held back by TCP), however the
    // caller keeps the messages. What it holds is so at most this and one packet.
    size_t batchBytes = 16 * 1024 * 1024;
};

struct SessionMessage {
    uint64_t connection = 0;  // which connection it came on: acknowledged on that one only
    uint16_t packetId = 0;    // 0 for a QoS 0 message, which needs no acknowledgement
    std::string topic;
    std::string payload;
    bool duplicate = false;  // the broker says it may have been sent before
};

class MqttSession {
  public:
    static std::unique_ptr<MqttSession> Create(const MqttSessionOptions& options);
    virtual ~MqttSession() = default;

    // Connects, starts the session (no clean start) and subscribes. False with why (the
    // broker's reason code's text when it refused) when there is no session now; the caller
    // tries again. sessionPresent says whether the broker had kept the session.
    virtual bool Connect(bool& sessionPresent, std::string& error) = 0;

    // Appends what arrives within wait (returning as soon as there is something, after taking
    // what else is already there) to messages. False with why when the connection is lost:
    // every message of that connection not yet acknowledged will come again on the next.
    // With batchBytes held unacknowledged (or in messages, of what cannot be acknowledged), it
    // takes nothing more (the broker waits, its pings still going out) and returns after wait.
    virtual bool Receive(std::vector<SessionMessage>& messages, std::chrono::milliseconds wait,
                         std::string& error) = 0;

    // Acknowledges these messages to the broker (QoS 0 ones, those of an earlier connection and
    // those already acknowledged are passed over). False with why when the connection is lost.
    virtual bool Acknowledge(const std::vector<SessionMessage>& messages, std::string& error) = 0;

    // Ends the connection cleanly, keeping the session at the broker.
    virtual void Disconnect() = 0;

    // Whether the last connection lost was ended by the broker because another client connected
    // with this client id (reason 0x8E): reconnecting at once would take the session back from
    // it, and it from this one, without end.
    virtual bool TakenOver() const = 0;
};

}  // namespace zorvane
