#pragma once
// What both ends of the wire agree on: the commands, the block payload and the acknowledgement.

#include <cstddef>
#include <cstdint>

namespace zorvane {

constexpr uint32_t BLOCK_SIZE = 256;  // image bytes carried by one block frame

constexpr uint8_t CMD_PROGRAM_BLOCK = 0x11;
constexpr uint8_t CMD_FIRMWARE_BLOCK = 0x13;
constexpr uint8_t CMD_END = 0x07;  // closes a write; sent alone, never answered

// The controller's answer to a block: these three bytes, adjacent, within one read.
constexpr uint8_t ACK_SEQUENCE[3] = {0xAA, 0x45, 0xA1};

// Block payload: the command byte, the block number, then BLOCK_SIZE data bytes.
constexpr size_t BLOCK_HEADER_SIZE = 2;
constexpr size_t BLOCK_PAYLOAD_SIZE = BLOCK_HEADER_SIZE + BLOCK_SIZE;

// Builds the frame of one block payload at the start of FrameBuffer and returns its length.
// data holds the block's BLOCK_SIZE bytes; they are framed in place, never copied first.
int32_t EncodeBlockFrame(uint8_t command, uint8_t blockNumber, const uint8_t* data);

// True when ACK_SEQUENCE stands anywhere in bytes[0..count); nothing past count is looked at.
bool HoldsAck(const uint8_t* bytes, size_t count);

}  // namespace zorvane
