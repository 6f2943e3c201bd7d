#pragma once
// What mqtts:// sets up the same way on every platform, over OpenSSL: a context of ours that
// checks the broker's certificate and host name (the client connects to one numeric address of the
// name at a time, so libmosquitto would check the address), the client's own certificate, and SNI
// sent as the broker's name. Each platform's half gives its default trust and handshake callback.
#include <openssl/ssl.h>

#include <string>

#include "mqtt/mqtt_settings.h"

struct mosquitto;

namespace zorvane {

struct TlsPlatform {
    // The CAs trusted when --mqtt-ca names none; false with detail when there are none.
    bool (*loadDefaultRoots)(SSL_CTX* ctx, std::string& detail);
    // OpenSSL's info callback; it must call NameTheBroker.
    void (*info)(const SSL* ssl, int where, int ret);
};

// As the handshake starts, before the hello is written: the server name is the broker's.
void NameTheBroker(const SSL* ssl, int where);

// Makes mosq use a context of ours, prepared as settings say. Returns a libmosquitto error code.
int ConfigureTlsContext(mosquitto* mosq, const MqttSettings& settings, const TlsPlatform& platform,
                        std::string& detail);

}  // namespace zorvane
