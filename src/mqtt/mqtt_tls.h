#pragma once
// What this build's broker client can do for mqtts://. The Linux build has TLS through the
// system's OpenSSL; the Windows builds' library is built without it for now.

namespace zorvane {

// Whether mqtts:// can be used at all.
bool MqttTlsAvailable();

// The system's folder of CA certificates, for a client certificate given without --mqtt-ca;
// null where there is none.
const char* MqttDefaultCaFolder();

}  // namespace zorvane
