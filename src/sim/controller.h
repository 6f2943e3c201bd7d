#pragma once
// The simulated controller's behaviour: which frames it acknowledges and what it keeps.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "image/image.h"
#include "link/protocol.h"

namespace zorvane {

constexpr size_t SIM_BLOCK_COUNT = 256;

// Faults that decide which frames the controller answers; how the answer's bytes are shaped and
// timed is the reply's (reply.h).
struct ControllerFaults {
    bool noAck = false;                     // never acknowledge
    std::optional<uint32_t> ackFirst{};     // acknowledge only this many block frames
    bool chatter = false;                   // never acknowledge, keep talking after each block
    std::optional<uint32_t> hangupAfter{};  // hang up once this many blocks were acknowledged
};

enum class FrameKind : uint8_t { Other, Block, End };

// How to answer one frame.
struct Reply {
    FrameKind kind = FrameKind::Other;
    uint8_t block = 0;     // the block number of a Block frame
    bool ack = false;      // send ACK_SEQUENCE
    bool chatter = false;  // start chattering after this frame
    bool hangup = false;   // close the line after the reply (after the ack, when there is one)
};

// The kind of image the received blocks form, named after their command byte.
enum class ReceivedKind : uint8_t { None, Program, Firmware };
const char* ReceivedKindName(ReceivedKind kind);

class Controller {
  public:
    explicit Controller(ControllerFaults faults = {}) : faults_(faults) {}

    // Judges one decoded frame. A frame with a bad CRC, or one that is neither a 258-byte block
    // (command 0x11 or 0x13) nor the closing command 07, is ignored: no ack, nothing kept.
    Reply OnFrame(std::span<const uint8_t> payload, bool crcOk);

    // Kind of the blocks received since the last TakeImage: that of the first block frame.
    ReceivedKind kind() const { return kind_; }

    // The image made of the blocks received since the last TakeImage, then forgets them.
    // Program (0x11): the length L of block 0's bytes 4..7; firmware (0x13): 256 + the payload
    // length P of bytes 8..11. Capped to the blocks up to the highest one received; blocks never
    // received read as zero; empty when no block came.
    std::vector<uint8_t> TakeImage();

    uint32_t acknowledged() const { return acknowledged_; }

  private:
    ControllerFaults faults_;
    uint32_t blockFrames_ = 0;   // good block frames over the controller's life
    uint32_t acknowledged_ = 0;  // acknowledgements over the controller's life
    ReceivedKind kind_ = ReceivedKind::None;
    std::bitset<SIM_BLOCK_COUNT> received_;
    std::array<std::array<uint8_t, BLOCK_SIZE>, SIM_BLOCK_COUNT> blocks_{};
};

}  // namespace zorvane
