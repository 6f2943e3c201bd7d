/*
 * Wraps one block in a frame for the wire and looks for the acknowledgement in the bytes that come
 * back.
 */
#include "link/protocol.h"

#include "link/frame.h"

namespace zorvane {

int32_t EncodeBlockFrame(uint8_t command, uint8_t blockNumber, const uint8_t* data) {
    const uint8_t head[BLOCK_HEADER_SIZE] = {command, blockNumber};
    return EncodeFrame(head, static_cast<int32_t>(BLOCK_HEADER_SIZE), data,
                       static_cast<int32_t>(BLOCK_SIZE));
}

bool HoldsAck(const uint8_t* bytes, size_t count) {
    // Adding on the left keeps a count below 3 from wrapping round; with count 3 only i = 0 is
    // tried.
    for (size_t i = 0; i + sizeof ACK_SEQUENCE <= count; ++i) {
        if (bytes[i] == ACK_SEQUENCE[0] && bytes[i + 1] == ACK_SEQUENCE[1] &&
            bytes[i + 2] == ACK_SEQUENCE[2]) {
            return true;
        }
    }
    return false;
}

}  // namespace zorvane
