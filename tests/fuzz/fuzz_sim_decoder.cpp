// libFuzzer target: the simulator's frame decoder and controller over arbitrary line bytes.
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "image/image.h"
#include "link/crc16.h"
#include "link/frame.h"
#include "sim/controller.h"
#include "sim/decoder.h"

using namespace zorvane;

namespace {

void CheckFrame(const FrameDecoder& decoder) {
    const auto payload = decoder.payload();
    const auto raw = decoder.raw();
    Check(payload.size() <= SIM_MAX_PAYLOAD);
    Check(decoder.computedCrc() == Crc16(payload.data(), payload.size()));
    // Frames with a wrong CRC are reported too, so the verdict is checked both ways.
    Check(decoder.crcOk() == (decoder.receivedCrc() == decoder.computedCrc()));
    // Two marker bytes at each end and two CRC bytes make the minimum of 6. The upper bound lets
    // each payload and CRC byte take two: a 3-byte payload gives at most 2 * 5 + 4 = 14. This
    // comes before raw is indexed, because size() - 2 would wrap on an empty one.
    Check(raw.size() >= 6 && raw.size() <= 2 * (payload.size() + 2) + 4);
    Check(raw[0] == 0xAA && raw[1] == 0x89 && raw[raw.size() - 2] == 0xAA &&
          raw[raw.size() - 1] == 0x95);
    // A frame that passed its CRC came in exactly as the encoder writes that payload.
    const int32_t length = EncodeFrame(payload.data(), static_cast<int32_t>(payload.size()));
    if (decoder.crcOk() && length > 0) {
        Check(static_cast<size_t>(length) == raw.size() &&
              std::memcmp(FrameBuffer, raw.data(), raw.size()) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // New for each input, so that a result depends on these bytes alone. Within one input the
    // state carries over from frame to frame.
    auto decoder = std::make_unique<FrameDecoder>();
    auto controller = std::make_unique<Controller>();
    for (size_t i = 0; i < size; ++i) {
        if (decoder->Push(data[i]) != DecodeEvent::Frame) {
            continue;
        }
        CheckFrame(*decoder);
        const Reply reply = controller->OnFrame(decoder->payload(), decoder->crcOk());
        // A frame with a bad CRC, or of a kind other than Block, must leave ack unset.
        Check(!reply.ack || (decoder->crcOk() && reply.kind == FrameKind::Block));
        if (reply.kind == FrameKind::End) {
            Check(controller->TakeImage().size() <= IMAGE_BUFFER_SIZE);
        }
    }
    return 0;
}
