#include "mqtt/mqtt_tls.h"

namespace zorvane {

bool MqttTlsAvailable() {
    return false;
}

}  // namespace zorvane
