#include "mqtt/mqtt_tls.h"

namespace zorvane {

bool MqttTlsAvailable() {
    return false;
}

const char* MqttDefaultCaFolder() {
    return nullptr;
}

}  // namespace zorvane
