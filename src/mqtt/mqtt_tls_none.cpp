#include "mqtt/mqtt_tls.h"

namespace zorvane {

bool MqttTlsAvailable() {
    return false;
}

bool CheckMqttTlsFiles(const MqttSettings&, std::string&) {
    return true;
}

}  // namespace zorvane
