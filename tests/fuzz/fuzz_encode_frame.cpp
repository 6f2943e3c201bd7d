// Any payload: the frame has the length of its formula, fits the buffer, and 0xAA is only ever
// followed by 0x89 (first pair), 0x00 (escape) or 0x95 (last pair).

#include "fuzz_check.h"
#include "link/crc16.h"
#include "link/frame.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int32_t length = static_cast<int32_t>(size);
    const int32_t frame = EncodeFrame(data, length);

    size_t stuffed = 0;
    for (size_t i = 0; i < size; ++i) {
        stuffed += data[i] == ESCAPE_BYTE;
    }
    const uint16_t crc = Crc16(data, size);
    const size_t escapedCrc = ((crc & 0xFF) == ESCAPE_BYTE) + ((crc >> 8) == ESCAPE_BYTE);
    const size_t expected = 6 + size + stuffed + escapedCrc;
    if (expected > FRAME_BUFFER_SIZE) {
        Check(frame == 0);
        return 0;
    }
    Check(frame == static_cast<int32_t>(expected));
    Check(FrameBuffer[0] == 0xAA && FrameBuffer[1] == 0x89 && FrameBuffer[frame - 2] == 0xAA &&
          FrameBuffer[frame - 1] == 0x95);
    for (int32_t i = 2; i < frame - 2; ++i) {
        if (FrameBuffer[i] == ESCAPE_BYTE) {
            Check(FrameBuffer[i + 1] == 0x00);
            ++i;
        }
    }
    // Un-stuffing gives back the payload and its CRC, low byte first.
    size_t at = 0;
    for (int32_t i = 2; i < frame - 2; ++i) {
        const uint8_t b = FrameBuffer[i];
        if (b == ESCAPE_BYTE) {
            ++i;
        }
        const uint8_t want =
            at < size ? data[at] : static_cast<uint8_t>(at == size ? crc & 0xFF : crc >> 8);
        Check(b == want);
        ++at;
    }
    Check(at == size + 2);
    return 0;
}
