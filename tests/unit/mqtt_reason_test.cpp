// Which refusals of a publish are final: the message is at fault, and no retry helps.
#include <gtest/gtest.h>

#include "mqtt/mqtt_reason.h"

using namespace zorvane;

TEST(MqttReason, OnlyTheMessagesOwnFaultsAreFinal) {
    const struct {
        int code;
        bool final;
    } cases[] = {
        {0x81, true},   // malformed packet
        {0x95, true},   // packet too large
        {0x99, true},   // payload format invalid
        {0x87, false},  // not authorised: the ACL can be mended
        {0x97, false},  // quota exceeded
        {0x80, false},  // unspecified error
        {0x83, false},  // implementation specific error
        {0x90, false},  // topic name invalid: the prefix, the same for every record
        {0x00, false}, {MQTT_NOT_SENT, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(MqttReasonText(c.code));
        EXPECT_EQ(MqttRefusalIsFinal(c.code), c.final);
    }
}
