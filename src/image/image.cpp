#include "image/image.h"

#include <cstring>

#include "framework/file.h"
#include "link/crc16.h"

namespace zorvane {

uint8_t ImageBuffer[IMAGE_BUFFER_SIZE];

namespace {

ImagePlan MakePlan(ImageKind kind, uint32_t byteCount) {
    ImagePlan plan;
    plan.kind = kind;
    plan.byteCount = byteCount;
    plan.blockCommand = kind == ImageKind::Program ? CMD_PROGRAM_BLOCK : CMD_FIRMWARE_BLOCK;
    // One byte past a whole number of blocks adds a block; 0 bytes give 0 blocks.
    plan.blockCount = (byteCount + BLOCK_SIZE - 1) / BLOCK_SIZE;
    return plan;
}

}  // namespace

size_t LoadImageFile(const std::string& path) {
    CFile file(path, CFile::modeRead);
    unsigned got = file.Read(ImageBuffer, IMAGE_BUFFER_SIZE);
    // Nothing of an earlier, longer file may be judged or sent as part of this one.
    std::memset(ImageBuffer + got, 0, IMAGE_BUFFER_SIZE - got);
    file.Close();
    return got;
}

std::optional<ImagePlan> ValidateImageBytes(const uint8_t* image) {
    const uint32_t v = ReadLe32(image);
    const uint32_t length = ReadLe32(image + 4);

    if (length < PROGRAM_LENGTH_LIMIT) {
        uint16_t crc = CRC16_INIT;
        if (length > 4) {
            crc = Crc16(image + 4, length - 4);
        }
        if (v == crc) {
            return MakePlan(ImageKind::Program, length);
        }
    }

    if (v != FIRMWARE_MAGIC) {
        return std::nullopt;
    }
    const uint32_t payload = ReadLe32(image + FIRMWARE_LENGTH_OFFSET);
    if (payload > FIRMWARE_MAX_PAYLOAD) {
        return std::nullopt;
    }
    if (StoredImageCrc(image, ImageKind::Firmware) !=
        Crc16(image + FIRMWARE_HEADER_SIZE, payload)) {
        return std::nullopt;
    }
    return MakePlan(ImageKind::Firmware, payload + FIRMWARE_HEADER_SIZE);
}

std::optional<ImagePlan> ValidateImage() {
    return ValidateImageBytes(ImageBuffer);
}

const char* ImageKindName(ImageKind kind) {
    return kind == ImageKind::Program ? "program" : "firmware";
}

void MakeImageCrc(uint8_t* image, ImageKind kind, uint32_t byteCount) {
    if (kind == ImageKind::Firmware) {
        const uint16_t crc = Crc16(image + FIRMWARE_HEADER_SIZE, byteCount - FIRMWARE_HEADER_SIZE);
        image[FIRMWARE_CRC_OFFSET] = static_cast<uint8_t>(crc);
        image[FIRMWARE_CRC_OFFSET + 1] = static_cast<uint8_t>(crc >> 8);
    } else {
        WriteLe32(image, byteCount > 4 ? Crc16(image + 4, byteCount - 4) : CRC16_INIT);
    }
}

uint16_t StoredImageCrc(const uint8_t* image, ImageKind kind) {
    const size_t at = kind == ImageKind::Firmware ? FIRMWARE_CRC_OFFSET : 0;
    return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

}  // namespace zorvane
