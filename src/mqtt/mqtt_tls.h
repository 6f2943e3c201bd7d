#pragma once
// TLS for the broker link (mqtts://), one file per platform: the Linux build checks the broker
// by the system's OpenSSL and its CA folder, the Windows builds by our static OpenSSL and the
// Windows certificate store.
#include <string>

#include "mqtt/mqtt_settings.h"

struct mosquitto;

namespace zorvane {

// Whether mqtts:// can be used at all.
bool MqttTlsAvailable();

// Whether the TLS files that settings name can be used: --mqtt-ca holds a certificate in PEM,
// --mqtt-cert a certificate and --mqtt-key an unencrypted private key that is its key. False with
// why, naming the option and the file. Before any connection, so that a file that cannot be used
// is said once at start rather than at every try. True in a build without TLS.
bool CheckMqttTlsFiles(const MqttSettings& settings, std::string& error);

// Makes a new libmosquitto client use TLS as settings say: the broker's certificate checked
// against settings.caFile (or the system's CAs), its host name included, and the client's own
// certificate where one is given. Returns a libmosquitto error code; detail says more on failure.
// Only in builds with libmosquitto.
int MqttTlsConfigure(mosquitto* mosq, const MqttSettings& settings, std::string& detail);

}  // namespace zorvane
