#include <openssl/x509.h>

#include "mqtt/mqtt_tls.h"

namespace zorvane {

bool MqttTlsAvailable() {
    return true;
}

const char* MqttDefaultCaFolder() {
    return X509_get_default_cert_dir();
}

}  // namespace zorvane
