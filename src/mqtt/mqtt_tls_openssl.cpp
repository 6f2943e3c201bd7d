// mqtts:// on Linux: libmosquitto's own TLS over the system's OpenSSL, whose CA folder is the
// default.
#include <mosquitto.h>
#include <openssl/x509.h>

#include "mqtt/mqtt_tls.h"

namespace zorvane {

bool MqttTlsAvailable() {
    return true;
}

int MqttTlsConfigure(mosquitto* mosq, const MqttSettings& settings, std::string&) {
    int rc = MOSQ_ERR_SUCCESS;
    if (settings.caFile.empty()) {
        rc = mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
    }
    // A client certificate goes through mosquitto_tls_set, which wants CAs named too: with none
    // given, the system's folder of them (OpenSSL's own default).
    if (rc == MOSQ_ERR_SUCCESS && !(settings.caFile.empty() && settings.certFile.empty())) {
        rc = mosquitto_tls_set(mosq, settings.caFile.empty() ? nullptr : settings.caFile.c_str(),
                               settings.caFile.empty() ? X509_get_default_cert_dir() : nullptr,
                               settings.certFile.empty() ? nullptr : settings.certFile.c_str(),
                               settings.keyFile.empty() ? nullptr : settings.keyFile.c_str(),
                               nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        // The broker's certificate is checked, its host name included.
        rc = mosquitto_tls_opts_set(mosq, 1, nullptr, nullptr);
    }
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_tls_insecure_set(mosq, false);
    }
    return rc;
}

}  // namespace zorvane
