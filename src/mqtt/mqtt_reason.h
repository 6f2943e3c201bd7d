#pragma once
// MQTT 5 reason codes as the operator reads them: "not authorised", "quota exceeded".

#include <string>

#include "mqtt/mqtt_client.h"

namespace zorvane {

// A reason code below this is a success.
constexpr int MQTT_FIRST_FAILURE = 0x80;

// Whether a publish refused with this reason code would be refused again however often it is
// tried: the message itself is at fault (malformed, too large, a payload not as declared).
// "Not authorised", a quota and the like are the broker's to mend, and are tried again.
bool MqttRefusalIsFinal(int code);

// The text of a CONNACK or PUBACK reason code; "reason code 0xNN" for one not known here.
std::string MqttReasonText(int code);

// The broker link as the operator reads it: "connecting", "connecting (connection refused)",
// "connected", "refused: not authorised".
std::string MqttConnectionText(const MqttConnectionEvent& event);

}  // namespace zorvane
