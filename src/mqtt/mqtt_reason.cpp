/*
 * Turns MQTT 5 reason codes and connection events into the operator's words, and sorts publish
 * refusals into final and retryable. MosquittoClient::Connected puts the text of a refused
 * connection's code into the event's reason, which MqttConnectionText then shows after "refused:
 * ". Nothing here keeps state.
 */
#include "mqtt/mqtt_reason.h"

#include <cstdio>

namespace zorvane {

std::string MqttReasonText(int code) {
    switch (code) {
        case 0x00:
            return "success";
        case 0x10:
            return "no matching subscribers";
        case 0x80:
            return "unspecified error";
        case 0x81:
            return "malformed packet";
        case 0x82:
            return "protocol error";
        case 0x83:
            return "implementation specific error";
        case 0x84:
            return "unsupported protocol version";
        case 0x85:
            return "client identifier not valid";
        case 0x86:
            return "bad user name or password";
        case 0x87:
            return "not authorised";
        case 0x88:
            return "server unavailable";
        case 0x89:
            return "server busy";
        case 0x8A:
            return "banned";
        case 0x8B:
            return "server shutting down";
        case 0x8C:
            return "bad authentication method";
        case 0x8E:
            return "session taken over";
        case 0x90:
            return "topic name invalid";
        case 0x91:
            return "packet identifier in use";
        case 0x95:
            return "packet too large";
        case 0x97:
            return "quota exceeded";
        case 0x99:
            return "payload format invalid";
        case 0x9A:
            return "retain not supported";
        case 0x9B:
            return "QoS not supported";
        case 0x9C:
            return "use another server";
        case 0x9D:
            return "server moved";
        case 0x9F:
            return "connection rate exceeded";
        // Any other int lands here too: 0x8D reads "reason code 0x8D", and MQTT_NOT_SENT (-1),
        // seen as unsigned, "reason code 0xFFFFFFFF", which still fits the buffer.
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "reason code 0x%02X", static_cast<unsigned>(code));
            return text;
        }
    }
}

// MQTT_NOT_SENT is not among these codes, so a publish lost with its connection stays retryable.
// 0x95 also comes from the client itself, when the library finds a message too large to send.
bool MqttRefusalIsFinal(int code) {
    return code == 0x81 || code == 0x95 || code == 0x99;
}

std::string MqttConnectionText(const MqttConnectionEvent& event) {
    switch (event.state) {
        case MqttConnection::Connected:
            return "connected";
        case MqttConnection::Refused:
            return "refused: " + event.reason;
        // Leaves the switch for the return below, where an empty reason means that no try has
        // failed yet.
        case MqttConnection::Connecting:
            break;
    }
    return event.reason.empty() ? "connecting" : "connecting (" + event.reason + ")";
}

}  // namespace zorvane
