/*
 * Builds link frames in the shared FrameBuffer, so each call overwrites the frame before it. A
 * fresh FrameWriter per call carries position, CRC and overflow through one pass from start marker
 * to end marker. Overflow shows only in the result of Finish.
 */
#include "link/frame.h"

#include "link/crc16.h"

namespace zorvane {

uint8_t FrameBuffer[FRAME_BUFFER_SIZE];

namespace {

// Places bytes into FrameBuffer with escaping; remembers an overflow instead of writing past the
// end, so the caller can refuse the frame after one pass.
class FrameWriter {
  public:
    void Raw(uint8_t b) {
        if (pos_ < FRAME_BUFFER_SIZE) {
            FrameBuffer[pos_++] = b;
        } else {
            overflow_ = true;
        }
    }
    void Stuffed(uint8_t b) {
        Raw(b);
        if (b == ESCAPE_BYTE) {
            Raw(0x00);
        }
    }
    void Payload(const uint8_t* data, int32_t length) {
        for (int32_t i = 0; i < length && !overflow_; ++i) {
            // The CRC takes the byte before escaping, so the inserted 0x00 never enters it.
            crc_ = Crc16Update(crc_, data[i]);
            Stuffed(data[i]);
        }
    }
    int32_t Finish() {
        // Low byte first, and escaped like payload: a CRC byte of 0xAA must not look like a
        // marker.
        Stuffed(static_cast<uint8_t>(crc_ & 0xFF));
        Stuffed(static_cast<uint8_t>(crc_ >> 8));
        Raw(FRAME_END & 0xFF);
        Raw(FRAME_END >> 8);
        return overflow_ ? 0 : static_cast<int32_t>(pos_);
    }

  private:
    size_t pos_ = 0;
    uint16_t crc_ = CRC16_INIT;
    bool overflow_ = false;
};

}  // namespace

int32_t EncodeFrame(const uint8_t* head, int32_t headLength, const uint8_t* body,
                    int32_t bodyLength) {
    FrameWriter w;
    w.Raw(FRAME_START & 0xFF);
    w.Raw(FRAME_START >> 8);
    w.Payload(head, headLength);
    w.Payload(body, bodyLength);
    return w.Finish();
}

int32_t EncodeFrame(const uint8_t* payload, int32_t length) {
    return EncodeFrame(payload, length, nullptr, 0);
}

}  // namespace zorvane
