#pragma once
// Link frames: AA 89, payload and CRC with every 0xAA followed by 0x00, AA 95.

#include <cstddef>
#include <cstdint>

namespace zorvane {

constexpr size_t FRAME_BUFFER_SIZE = 16384;
constexpr uint16_t FRAME_START = 0x89AA;  // on the wire: AA 89
constexpr uint16_t FRAME_END = 0x95AA;    // on the wire: AA 95
constexpr uint8_t ESCAPE_BYTE = 0xAA;
// Every payload up to this length fits whatever its content (2 * L + 8 bytes at most).
constexpr int32_t FRAME_SAFE_PAYLOAD = 8188;

// The one area in which frames are built and replies are read, always from its first byte.
extern uint8_t FrameBuffer[FRAME_BUFFER_SIZE];

// Builds the frame of payload[0..length) at the start of FrameBuffer and returns its length.
// A length of 0 or less encodes an empty payload. A payload whose frame would not fit is refused
// with 0; nothing is then written past the end of FrameBuffer.
int32_t EncodeFrame(const uint8_t* payload, int32_t length);

// The same frame for a payload given in two pieces (head, then body), without copying them into
// one run first. The wire bytes equal those of EncodeFrame over the joined payload.
int32_t EncodeFrame(const uint8_t* head, int32_t headLength, const uint8_t* body,
                    int32_t bodyLength);

}  // namespace zorvane
