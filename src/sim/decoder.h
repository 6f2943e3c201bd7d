#pragma once
// Frame decoder for the simulated controller: finds frames in an arbitrary byte stream.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvane {

// Largest payload the decoder keeps; a longer frame is dropped (no caller sends one this long).
constexpr size_t SIM_MAX_PAYLOAD = 16384;

enum class DecodeEvent : uint8_t {
    None,     // byte taken, nothing finished
    Started,  // a start marker began a frame; dropReason() tells whether it cut a partial one
    Frame,    // a frame ended; payload(), crcOk() and raw() describe it until the next Push
    Dropped,  // a partial frame was discarded; dropReason() says why
};

enum class DropReason : uint8_t {
    None,
    Restart,   // a new start marker arrived inside a frame
    Escape,    // 0xAA followed by a byte other than 00, 89 or 95
    Overflow,  // the payload grew beyond SIM_MAX_PAYLOAD
    Short,     // the end marker came before two CRC bytes
};

const char* DropReasonName(DropReason reason);

// Un-stuffs frames byte by byte and checks their CRC; resynchronises on every AA 89. Works in
// fixed buffers, so a hostile stream can neither grow memory nor stall it.
class FrameDecoder {
  public:
    // Takes one byte of the stream and reports what it completed.
    DecodeEvent Push(uint8_t byte);

    // Valid after Frame: the un-stuffed payload without its CRC.
    std::span<const uint8_t> payload() const { return {content_.data(), payloadLength_}; }
    // Valid after Frame: the frame's bytes as they came, from AA 89 to AA 95.
    std::span<const uint8_t> raw() const { return {raw_.data(), rawLength_}; }
    // Valid after Frame: the CRC as sent (little-endian on the wire) and as recomputed.
    uint16_t receivedCrc() const { return receivedCrc_; }
    uint16_t computedCrc() const { return computedCrc_; }
    bool crcOk() const { return receivedCrc_ == computedCrc_; }
    // Valid after Started and Dropped.
    DropReason dropReason() const { return dropReason_; }

  private:
    static constexpr size_t MAX_CONTENT = SIM_MAX_PAYLOAD + 2;  // payload and CRC
    static constexpr size_t MAX_RAW = 4 + 2 * MAX_CONTENT;      // markers and every byte escaped

    DecodeEvent Hunt(uint8_t byte);
    DecodeEvent Begin(DropReason cut);
    DecodeEvent Drop(DropReason reason);
    DecodeEvent Finish();

    bool inFrame_ = false;
    bool afterEscape_ = false;  // the previous byte was 0xAA
    size_t contentLength_ = 0;
    size_t payloadLength_ = 0;
    size_t rawLength_ = 0;
    uint16_t receivedCrc_ = 0;
    uint16_t computedCrc_ = 0;
    DropReason dropReason_ = DropReason::None;
    std::array<uint8_t, MAX_CONTENT> content_{};
    std::array<uint8_t, MAX_RAW> raw_{};
};

}  // namespace zorvane
