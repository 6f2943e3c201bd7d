/*
 * Plays the receiving side of the block protocol: OnFrame stores each good block and decides how
 * to answer it, and TakeImage joins the stored blocks into one image and clears them for the next.
 * The configured faults change only the answers, not what is stored.
 */
#include "sim/controller.h"

#include <algorithm>

#include "link/protocol.h"

namespace zorvane {

const char* ReceivedKindName(ReceivedKind kind) {
    switch (kind) {
        case ReceivedKind::None:
            return "none";
        case ReceivedKind::Program:
            return "program";
        case ReceivedKind::Firmware:
            return "firmware";
    }
    return "unknown";
}

Reply Controller::OnFrame(std::span<const uint8_t> payload, bool crcOk) {
    Reply reply;
    if (!crcOk || payload.empty()) {
        return reply;
    }
    const uint8_t command = payload[0];
    if (command == CMD_END && payload.size() == 1) {
        reply.kind = FrameKind::End;
        return reply;
    }
    if ((command != CMD_PROGRAM_BLOCK && command != CMD_FIRMWARE_BLOCK) ||
        payload.size() != BLOCK_PAYLOAD_SIZE) {
        return reply;
    }
    reply.kind = FrameKind::Block;
    // A one-byte number covers 0 to 255, so it cannot index past the 256 blocks.
    reply.block = payload[1];
    ++blockFrames_;
    if (kind_ == ReceivedKind::None) {
        kind_ = command == CMD_PROGRAM_BLOCK ? ReceivedKind::Program : ReceivedKind::Firmware;
    }
    // Stored before the faults are looked at, so an unacknowledged block still counts for
    // TakeImage. A repeated block overwrites the earlier one.
    std::copy(payload.begin() + 2, payload.end(), blocks_[reply.block].begin());
    received_.set(reply.block);

    // Reached with a limit of 0, or when blocks still come after the limit was met: hang up
    // without an ack.
    if (faults_.hangupAfter && acknowledged_ >= *faults_.hangupAfter) {
        reply.hangup = true;
        return reply;
    }
    if (faults_.chatter) {
        reply.chatter = true;
        return reply;
    }
    reply.ack = !faults_.noAck && (!faults_.ackFirst || blockFrames_ <= *faults_.ackFirst);
    if (reply.ack) {
        ++acknowledged_;
        // With hangupAfter 3, the third ack is sent and the line closes after it.
        reply.hangup = faults_.hangupAfter && acknowledged_ == *faults_.hangupAfter;
    }
    return reply;
}

std::vector<uint8_t> Controller::TakeImage() {
    std::vector<uint8_t> image;
    if (received_.any()) {
        size_t highest = SIM_BLOCK_COUNT - 1;
        while (!received_.test(highest)) {
            --highest;
        }
        const uint64_t held = (highest + 1) * BLOCK_SIZE;
        const uint8_t* header = blocks_[0].data();  // zero when block 0 never came
        const uint64_t wanted =
            kind_ == ReceivedKind::Program
                ? ReadLe32(header + 4)
                : FIRMWARE_HEADER_SIZE + uint64_t{ReadLe32(header + FIRMWARE_LENGTH_OFFSET)};
        image.resize(static_cast<size_t>(std::min(wanted, held)));
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = blocks_[i / BLOCK_SIZE][i % BLOCK_SIZE];
        }
    }
    // blockFrames_ and acknowledged_ are left alone, so the fault limits count across images.
    received_.reset();
    kind_ = ReceivedKind::None;
    for (auto& block : blocks_) {
        block.fill(0);
    }
    return image;
}

}  // namespace zorvane
