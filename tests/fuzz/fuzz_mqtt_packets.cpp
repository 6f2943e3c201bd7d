// libFuzzer target: the archive's MQTT decoder over any bytes from a broker. The first byte
// bounds the packet size taken; the rest is the stream, cut into packets as the session cuts it.
#include <cstdint>
#include <string>

#include "mqtt/archive_session_packets.h"
#include "fuzz_check.h"

using namespace zorvane::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 1) {
        return 0;
    }
    const size_t maxLength = 2 + bytes[0] * 4u;
    const uint8_t* stream = bytes + 1;
    size_t left = size - 1;
    while (left > 0) {
        size_t length = 0;
        std::string error;
        const Framing framing = FramePacket(stream, left, maxLength, length, error);
        if (framing != Framing::Whole) {
            Check(framing == Framing::NeedMore || !error.empty());
            return 0;
        }
        Check(length >= 2 && length <= left && length <= maxLength);
        Incoming packet;
        if (DecodePacket(stream, length, packet, error)) {
            // What a packet holds came from within it.
            if (packet.type == PacketType::Publish) {
                Check(packet.publish.topic.size() + packet.publish.payload.size() <= length);
                Check(!packet.publish.topic.empty() && packet.publish.qos <= 1);
                Check((packet.publish.qos == 1) == (packet.publish.packetId != 0));
            }
            if (packet.type == PacketType::Suback) {
                Check(!packet.suback.reasons.empty() && packet.suback.reasons.size() <= length);
            }
        } else {
            Check(!error.empty());
        }
        // A packet cut short is never whole.
        size_t shorter = 0;
        Check(FramePacket(stream, length - 1, maxLength, shorter, error) != Framing::Whole);
        stream += length;
        left -= length;
    }
    return 0;
}
