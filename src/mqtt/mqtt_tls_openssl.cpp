// mqtts:// on Linux: our context over the system's OpenSSL, trusting --mqtt-ca or else the
// system's CA folder.
#include <openssl/ssl.h>

#include "mqtt/mqtt_tls.h"
#include "mqtt/mqtt_tls_context.h"

namespace zorvane {

namespace {

bool SystemRoots(SSL_CTX* ctx, std::string& detail) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        detail = "cannot read the system's CA certificates";
        return false;
    }
    return true;
}

void Info(const SSL* ssl, int where, int) {
    NameTheBroker(ssl, where);
}

}  // namespace

bool MqttTlsAvailable() {
    return true;
}

int MqttTlsConfigure(mosquitto* mosq, const MqttSettings& settings, std::string& detail) {
    return ConfigureTlsContext(mosq, settings, TlsPlatform{SystemRoots, Info}, detail);
}

}  // namespace zorvane
