#pragma once
// MQTT 5 reason codes as the operator reads them: "not authorised", "quota exceeded".

#include <string>

#include "mqtt/mqtt_client.h"

namespace zorvane {

// A reason code below this is a success.
constexpr int MQTT_FIRST_FAILURE = 0x80;

// The text of a CONNACK or PUBACK reason code; "reason code 0xNN" for one not known here.
std::string MqttReasonText(int code);

// The broker link as the operator reads it: "connecting", "connecting (connection refused)",
// "connected", "refused: not authorised".
std::string MqttConnectionText(const MqttConnectionEvent& event);

}  // namespace zorvane
