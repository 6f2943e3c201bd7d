#pragma once
// Image files: loading into ImageBuffer, recognising program and firmware images, planning blocks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/protocol.h"

namespace zorvane {

constexpr size_t IMAGE_BUFFER_SIZE = 65536;
constexpr uint32_t FIRMWARE_HEADER_SIZE = 256;
constexpr uint32_t FIRMWARE_MAGIC = 0xDA59266A;
constexpr uint32_t FIRMWARE_MAX_PAYLOAD = IMAGE_BUFFER_SIZE - FIRMWARE_HEADER_SIZE;  // 65,280
constexpr uint32_t PROGRAM_LENGTH_LIMIT = 65536;  // L must be below this
constexpr size_t FIRMWARE_CRC_OFFSET = 14;
constexpr size_t FIRMWARE_LENGTH_OFFSET = 8;

// A little-endian 32-bit field of an image header (the length L, the firmware's P).
constexpr uint32_t ReadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void WriteLe32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The one area that holds the image being written.
extern uint8_t ImageBuffer[IMAGE_BUFFER_SIZE];

enum class ImageKind { Program, Firmware };

struct ImagePlan {
    ImageKind kind = ImageKind::Program;
    uint32_t byteCount = 0;
    uint8_t blockCommand = CMD_PROGRAM_BLOCK;
    uint32_t blockCount = 0;  // byteCount / BLOCK_SIZE rounded up
};

// Reads up to IMAGE_BUFFER_SIZE bytes of the file into ImageBuffer from byte 0 and zeroes the rest,
// so nothing of an earlier file survives. The file is closed before returning. Returns the number
// of bytes the file gave, which only the caller can tell from zeros of its own.
// Throws CFileException when the file cannot be opened, read or closed.
size_t LoadImageFile(const std::string& path);

// Judges ImageBuffer: the program test first, then the firmware test. Empty when rejected.
std::optional<ImagePlan> ValidateImage();

// The same rules over any buffer of IMAGE_BUFFER_SIZE bytes (for tools and fuzzing).
std::optional<ImagePlan> ValidateImageBytes(const uint8_t* image);

const char* ImageKindName(ImageKind kind);

// The CRC-16 an image of that kind carries: the program's in bytes 0-1, the firmware's in its
// header's bytes 14-15.
uint16_t StoredImageCrc(const uint8_t* image, ImageKind kind);

// Makes that CRC again over the image's byteCount bytes (header included), as a controller checks
// it: the program's over bytes 4 to L-1 into bytes 0-3, the firmware's over its payload.
void MakeImageCrc(uint8_t* image, ImageKind kind, uint32_t byteCount);

}  // namespace zorvane
