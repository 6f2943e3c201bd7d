#pragma once
// A release to the plant's broker: one retained QoS 1 publish in a session of its own, with how
// it ended (connected or not, acknowledged or refused), for `release publish` to say.

#include <chrono>
#include <string>

#include "mqtt/mqtt_settings.h"

namespace zorvane {

// How long the broker has to take the connection and acknowledge the release.
constexpr std::chrono::seconds RELEASE_PUBLISH_WAIT{30};

struct ReleasePublishEnd {
    enum class Outcome {
        Published,
        NoClient,         // no client could be made: why
        NoConnection,     // the broker did not take the connection: why
        NotAcknowledged,  // the connection ended or no answer in time: it may hold the release
        Refused,          // the broker refused it: why is its reason's text
    };
    Outcome outcome = Outcome::Published;
    std::string why;
};

// Publishes text on topic, retained, QoS 1, under a client id of its own and without a will, so
// that nothing stays at the broker but the release; waits RELEASE_PUBLISH_WAIT at most.
ReleasePublishEnd PublishRelease(MqttSettings settings, const std::string& topic,
                                 const std::string& text);

}  // namespace zorvane
