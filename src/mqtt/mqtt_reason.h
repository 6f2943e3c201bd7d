#pragma once
// MQTT 5 reason codes as the operator reads them: "not authorised", "quota exceeded".

#include <string>

namespace zorvane {

// A reason code below this is a success.
constexpr int MQTT_FIRST_FAILURE = 0x80;

// The text of a CONNACK or PUBACK reason code; "reason code 0xNN" for one not known here.
std::string MqttReasonText(int code);

}  // namespace zorvane
