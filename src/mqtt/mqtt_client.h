#pragma once
// A client of the plant's MQTT broker (MQTT 5, libmosquitto), for a station that publishes and
// for a view that subscribes. It connects by itself and reconnects after any loss, backing off
// from 1 s up to 30 s between tries; everything it does with the library happens on one thread
// of its own (mosquitto_loop), so a build of the library without threads serves as well.
// Handlers are called on that thread, one at a time: they must not block, and may call
// Publish and Subscribe.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "mqtt/mqtt_settings.h"

namespace zorvane {

enum class MqttConnection {
    // Trying, or waiting to try again; reason: why the last connection failed or ended, empty
    // before the first try.
    Connecting,
    Connected,
    // The broker answered the last try with a failure (reason: its reason code's text); the
    // client tries again all the same.
    Refused,
};

struct MqttConnectionEvent {
    MqttConnection state = MqttConnection::Connecting;
    std::string reason;
};

// What a publish came to: the broker's reason code (PUBACK for QoS 1, 0 once a QoS 0 message is
// sent), or MQTT_NOT_SENT when there was no connection or it ended before the acknowledgement.
constexpr int MQTT_NOT_SENT = -1;

class MqttClient {
  public:
    using ConnectionHandler = std::function<void(const MqttConnectionEvent&)>;
    using MessageHandler =
        std::function<void(const std::string& topic, const std::string& payload, bool retained)>;
    using PublishDone = std::function<void(int reasonCode)>;
    using OversizeHandler = std::function<void(const std::string& topic, size_t size)>;

    // The client for settings, not yet started. Null with why when the library cannot make one.
    static std::unique_ptr<MqttClient> Create(const MqttSettings& settings, std::string& error);
    // Stops as Stop(0) would when still running.
    virtual ~MqttClient() = default;

    // Set before Start.
    virtual void OnConnection(ConnectionHandler handler) = 0;
    virtual void OnMessage(MessageHandler handler) = 0;
    // Messages of more than bytes (0: no limit) go to oversize, with their topic and size, instead
    // of OnMessage, before any copy of them is made: the library holds one message at a time, so
    // a flood of large ones takes no more memory than the largest. Set before Start.
    virtual void LimitMessages(size_t bytes, OversizeHandler oversize) = 0;

    // Starts the client's thread: it connects and keeps connecting.
    virtual void Start() = 0;

    // Publishes in the order of the calls, while connected; done (optional) is called once, on
    // the client's thread, with the outcome. A publish made without a connection is not kept:
    // its done gets MQTT_NOT_SENT.
    virtual void Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                         PublishDone done = {}) = 0;

    // Subscribes now if connected, and again at every connection.
    virtual void Subscribe(const std::string& topic, int qos) = 0;

    // Waits up to drain for every publish asked so far to be acknowledged, then disconnects
    // cleanly (the broker does not publish the last will) and ends the thread. Publishes not done
    // by then get MQTT_NOT_SENT.
    virtual void Stop(std::chrono::milliseconds drain) = 0;
};

}  // namespace zorvane
