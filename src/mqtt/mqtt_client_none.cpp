// A build without the MQTT library: a command that needs the broker says so before it starts.
#include "mqtt/mqtt_client.h"

namespace zorvane {

std::unique_ptr<MqttClient> MqttClient::Create(const MqttSettings&, std::string& error) {
    error = "This build of zorvane-cli has no MQTT client.";
    return nullptr;
}

}  // namespace zorvane
