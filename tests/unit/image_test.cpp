/*
 * Checks how an image file is loaded into the global ImageBuffer and then judged there.
 * LoadImageFile takes in a file the test has written and returns how many bytes it took;
 * ValidateImage has no argument and reads what the last successful load left, so a load has to
 * come first. Program and Firmware build the files, with a matching CRC unless a row asks for a
 * wrong one. The later tests look at what a load leaves behind: zeros past a short file, a capped
 * count, and the old image when the file is missing.
 */
#include <gtest/gtest.h>

#include <optional>

#include "framework/file.h"
#include "image/image.h"
#include "link/crc16.h"
#include "support/images.h"
#include "support/test_files.h"

using namespace zorvane;
using testing_support::PutLe32;

namespace {

// A program image of total length L whose content bytes are fill, CRC field crcHigh:crc.
std::vector<uint8_t> Program(uint32_t length, size_t fileSize, uint8_t fill = 0x5A,
                             uint32_t crcHigh = 0) {
    // fileSize must be at least 8, since the CRC field takes bytes 0..3 and the length bytes 4..7.
    // It may differ from length: Program(600, 100) declares 600 bytes but stores 100.
    std::vector<uint8_t> v(fileSize, fill);
    PutLe32(v, 4, length);
    // The CRC covers bytes 4..L-1 of the buffer, which past the file's end are zero.
    std::vector<uint8_t> buffer(IMAGE_BUFFER_SIZE, 0);
    std::copy(v.begin(), v.begin() + static_cast<long>(std::min<size_t>(fileSize, buffer.size())),
              buffer.begin());
    // A length of 4 or less leaves no bytes to cover, and the CRC is then 0xFFFF; the condition
    // also keeps length - 4 from wrapping below zero. The rows for L = 0, 1 and 4 spell the same
    // FF FF by hand.
    const uint16_t crc = length > 4 ? Crc16(buffer.data() + 4, length - 4) : 0xFFFF;
    // crcHigh lands in bytes 2 and 3: 0x0001 sets byte 2 and 0x0100 byte 3. The low 16 bits stay
    // right, so such a row fails on the high half alone.
    PutLe32(v, 0, crc | crcHigh << 16);
    v.resize(fileSize);
    return v;
}

std::vector<uint8_t> Firmware(uint32_t payload, size_t payloadBytes, bool goodCrc = true) {
    std::vector<uint8_t> v(FIRMWARE_HEADER_SIZE + payloadBytes, 0);
    for (size_t i = 0; i < payloadBytes; ++i) {
        v[FIRMWARE_HEADER_SIZE + i] = static_cast<uint8_t>(i * 7 + 3);
    }
    PutLe32(v, 0, FIRMWARE_MAGIC);
    PutLe32(v, 8, payload);
    v[4] = 0x42;  // header bytes that are never examined
    v[200] = 0x99;
    std::vector<uint8_t> buffer(IMAGE_BUFFER_SIZE, 0);
    std::copy(v.begin(), v.begin() + static_cast<long>(std::min(v.size(), buffer.size())),
              buffer.begin());
    // payload is the declared size and may exceed what the buffer can hold. Firmware(65281, 65280)
    // has its CRC clamped to the 65,280 bytes that fit, so the read stays inside the buffer.
    uint16_t crc = Crc16(buffer.data() + FIRMWARE_HEADER_SIZE,
                         std::min<size_t>(payload, IMAGE_BUFFER_SIZE - FIRMWARE_HEADER_SIZE));
    if (!goodCrc) {
        crc ^= 1;
    }
    v[14] = static_cast<uint8_t>(crc);
    v[15] = static_cast<uint8_t>(crc >> 8);
    return v;
}

// For a rejected row the two counts are not compared, so they keep their zero defaults. blockCount
// is byteCount over 256, rounded up: 257 gives 2, 556 gives 3.
struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::optional<ImageKind> kind;  // empty: rejected
    uint32_t byteCount = 0;
    uint32_t blockCount = 0;
};

}  // namespace

class ImageTest : public TempDirTest {};

TEST_F(ImageTest, ValidationTable) {
    const std::vector<Case> cases = {
        {"8-byte program", {0xF9, 0xE6, 0, 0, 8, 0, 0, 0}, ImageKind::Program, 8, 1},
        {"L = 0, no blocks", {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}, ImageKind::Program, 0, 0},
        {"L = 1", {0xFF, 0xFF, 0, 0, 1, 0, 0, 0}, ImageKind::Program, 1, 1},
        {"L = 4", {0xFF, 0xFF, 0, 0, 4, 0, 0, 0}, ImageKind::Program, 4, 1},
        {"L = 5 needs a real CRC", {0xFF, 0xFF, 0, 0, 5, 0, 0, 0}, std::nullopt},
        {"CRC high bytes set", Program(8, 8, 0, 0x0001), std::nullopt},
        {"CRC top byte set", Program(300, 300, 0x11, 0x0100), std::nullopt},
        {"256 bytes", Program(256, 256), ImageKind::Program, 256, 1},
        {"257 bytes", Program(257, 257), ImageKind::Program, 257, 2},
        {"L = 65,535", Program(65535, 65535), ImageKind::Program, 65535, 256},
        {"L = 65,536 is never a program", Program(65536, 65536), std::nullopt},
        {"file beyond 65,536 bytes judged on its head", Program(1000, 70000), ImageKind::Program,
         1000, 4},
        {"firmware P = 0", Firmware(0, 0), ImageKind::Firmware, 256, 1},
        {"firmware P = 300", Firmware(300, 300), ImageKind::Firmware, 556, 3},
        {"firmware P = 65,280", Firmware(65280, 65280), ImageKind::Firmware, 65536, 256},
        {"firmware P = 65,281", Firmware(65281, 65280), std::nullopt},
        {"firmware bad CRC", Firmware(300, 300, false), std::nullopt},
        {"firmware without magic",
         [] {
             auto v = Firmware(16, 16);
             v[0] ^= 1;
             return v;
         }(),
         std::nullopt},
        {"empty file", {}, std::nullopt},
        {"program shorter than L, judged over zeros", Program(600, 100), ImageKind::Program, 600,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoadImageFile(Write("image.bin", c.file));
        const std::optional<ImagePlan> plan = ValidateImage();
        // ASSERT rather than EXPECT: once this passes, a plan implies that c.kind holds a value,
        // which the dereferences below rely on.
        ASSERT_EQ(plan.has_value(), c.kind.has_value());
        if (plan) {
            EXPECT_EQ(plan->kind, *c.kind);
            EXPECT_EQ(plan->byteCount, c.byteCount);
            EXPECT_EQ(plan->blockCount, c.blockCount);
            EXPECT_EQ(plan->blockCommand,
                      *c.kind == ImageKind::Program ? CMD_PROGRAM_BLOCK : CMD_FIRMWARE_BLOCK);
        }
    }
}

TEST_F(ImageTest, NothingOfAnEarlierFileSurvivesALoad) {
    const std::vector<uint8_t> big = Program(65535, 65535);
    LoadImageFile(Write("big.bin", big));
    ASSERT_TRUE(ValidateImage());

    // An empty file after a valid image is rejected, not taken for the old image.
    LoadImageFile(Write("empty.bin", {}));
    EXPECT_FALSE(ValidateImage());

    // A short file whose CRC only the earlier file's tail would complete is rejected too.
    std::vector<uint8_t> head(big.begin(), big.begin() + 100);
    // The full image goes back in first, because the empty load has replaced it; without that
    // there would be no stale tail to complete the head's CRC.
    LoadImageFile(Write("big.bin", big));
    LoadImageFile(Write("head.bin", head));
    EXPECT_FALSE(ValidateImage());
    for (size_t i = head.size(); i < IMAGE_BUFFER_SIZE; ++i) {
        ASSERT_EQ(ImageBuffer[i], 0) << "at " << i;
    }
}

TEST_F(ImageTest, LoadCountsTheBytesTheFileGave) {
    const struct {
        size_t size, loaded;
    } cases[] = {{0, 0},
                 {1, 1},
                 {300, 300},
                 {IMAGE_BUFFER_SIZE, IMAGE_BUFFER_SIZE},
                 {IMAGE_BUFFER_SIZE + 1, IMAGE_BUFFER_SIZE},
                 {100000, IMAGE_BUFFER_SIZE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(LoadImageFile(Write("image.bin", std::vector<uint8_t>(c.size, 0x5A))), c.loaded);
    }
}

TEST_F(ImageTest, FileErrorsLeaveTheBufferAlone) {
    LoadImageFile(Write("ok.bin", {0xF9, 0xE6, 0, 0, 8, 0, 0, 0}));
    // The failed load comes after a good one, so that an untouched buffer still validates with its
    // 8 bytes.
    EXPECT_THROW(LoadImageFile(Path("missing.bin")), CFileException);
    const auto plan = ValidateImage();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->byteCount, 8u);
}
