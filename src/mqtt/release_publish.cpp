// A release to the plant's broker, retained, QoS 1: the connection awaited, then the publish's
// acknowledgement, within one deadline.
#include "mqtt/release_publish.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_reason.h"
#include "records/record_id.h"

namespace zorvane {

namespace {

// What the client's thread tells the publish: the connection's end, the publish's outcome.
struct PublishProgress {
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    std::string failure;  // why the connection failed or was refused
    std::optional<int> reasonCode;
};

}  // namespace

ReleasePublishEnd PublishRelease(MqttSettings settings, const std::string& topic,
                                 const std::string& text) {
    using Outcome = ReleasePublishEnd::Outcome;
    // One publish and gone: a session of its own, nothing kept at the broker but the release.
    settings.clientId = "zorvane-release:" + NewRecordId();
    settings.will.reset();
    std::string error;
    std::unique_ptr<MqttClient> client = MqttClient::Create(settings, error);
    if (!client) {
        return {Outcome::NoClient, error};
    }
    auto progress = std::make_shared<PublishProgress>();
    client->OnConnection([progress](const MqttConnectionEvent& event) {
        std::lock_guard<std::mutex> lock(progress->mutex);
        if (event.state == MqttConnection::Connected) {
            progress->connected = true;
        } else if (!progress->connected &&
                   (event.state == MqttConnection::Refused || !event.reason.empty())) {
            progress->failure =
                event.state == MqttConnection::Refused ? MqttConnectionText(event) : event.reason;
        }
        progress->changed.notify_all();
    });
    client->Start();
    const auto until = std::chrono::steady_clock::now() + RELEASE_PUBLISH_WAIT;
    std::unique_lock<std::mutex> lock(progress->mutex);
    progress->changed.wait_until(lock, until,
                                 [&] { return progress->connected || !progress->failure.empty(); });
    if (!progress->connected) {
        const std::string why =
            progress->failure.empty() ? "no answer within 30 s" : progress->failure;
        lock.unlock();
        client->Stop(std::chrono::milliseconds(0));
        return {Outcome::NoConnection, why};
    }
    lock.unlock();
    client->Publish(topic, text, 1, true, [progress](int reasonCode) {
        std::lock_guard<std::mutex> guard(progress->mutex);
        progress->reasonCode = reasonCode;
        progress->changed.notify_all();
    });
    lock.lock();
    progress->changed.wait_until(lock, until, [&] { return progress->reasonCode.has_value(); });
    const std::optional<int> reasonCode = progress->reasonCode;
    lock.unlock();
    client->Stop(std::chrono::milliseconds(0));
    if (!reasonCode || *reasonCode == MQTT_NOT_SENT) {
        return {Outcome::NotAcknowledged, {}};
    }
    if (*reasonCode >= MQTT_FIRST_FAILURE) {
        return {Outcome::Refused, MqttReasonText(*reasonCode)};
    }
    return {Outcome::Published, {}};
}

}  // namespace zorvane
