/*
 * Checks images, prints the frames of a write and packs raw content into new images, all without
 * opening a port. Checking and printing both begin with LoadAndValidate, which fills the shared
 * ImageBuffer and returns the plan the rest works from, so the buffer must not be reloaded in
 * between. Packing leaves that buffer alone: it reads the content behind a gap, fills the gap with
 * a header and puts the result in place by a rename. Errors go to stderr, which keeps stdout for
 * results.
 */
#include "cli/image_commands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "cli/exit_codes.h"
#include "cli/hex.h"
#include "cli/console.h"
#include "cli/sha256.h"
#include "cli/utf8_path.h"
#include "framework/file.h"
#include "image/image.h"
#include "link/crc16.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "writer/writer.h"

namespace zorvane::cli {

namespace {

// Loads and judges an image as a write does; on failure says why and gives the exit code. loaded
// (if given) is how many bytes the file gave.
std::optional<ImagePlan> LoadAndValidate(const std::string& path, int& exitCode,
                                         size_t* loaded = nullptr) {
    try {
        const size_t bytes = LoadImageFile(path);
        if (loaded != nullptr) {
            *loaded = bytes;
        }
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
        exitCode = EXIT_FILE_ERROR;
        return std::nullopt;
    }
    // ValidateImage takes no argument: it judges what the load above left in the image buffer, so
    // the two must stay in this order.
    std::optional<ImagePlan> plan = ValidateImage();
    if (!plan) {
        std::fprintf(stderr, "%s\n", StatusText(WriteStatus::InvalidImage));
        exitCode = EXIT_INVALID_IMAGE;
    }
    return plan;
}

// Stores v least significant byte first, so 0x00012345 becomes 45 23 01 00. It does not grow out,
// which must already reach at + 4.
void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    }
}

}  // namespace

int RunCheck(const std::string& path, bool json) {
    int exitCode = EXIT_OK;
    size_t loaded = 0;
    // loaded keeps the file's own size for the hash, since the plan's byteCount is a separate
    // figure.
    const std::optional<ImagePlan> plan = LoadAndValidate(path, exitCode, &loaded);
    if (!plan) {
        return exitCode;
    }
    // Of the bytes as read, as a production record names them.
    const std::optional<std::string> sha256 = Sha256Hex(ImageBuffer, loaded);
    if (json) {
        // The hash brings its own quotes, so a missing one comes out as a bare JSON null and not
        // as the string "null".
        std::printf(
            "{\"kind\":\"%s\",\"byteCount\":%u,\"blockCount\":%u,\"blockCommand\":%u,"
            "\"sha256\":%s}\n",
            ImageKindName(plan->kind), plan->byteCount, plan->blockCount, plan->blockCommand,
            sha256 ? ("\"" + *sha256 + "\"").c_str() : "null");
    } else {
        std::printf("%s image: %u bytes, %u block%s, block command 0x%02X\nSHA-256: %s\n",
                    ImageKindName(plan->kind), plan->byteCount, plan->blockCount,
                    plan->blockCount == 1 ? "" : "s", plan->blockCommand,
                    sha256 ? sha256->c_str() : "unavailable");
    }
    return EXIT_OK;
}

int RunFrames(const std::string& path, bool raw) {
    int exitCode = EXIT_OK;
    const std::optional<ImagePlan> plan = LoadAndValidate(path, exitCode);
    if (!plan) {
        return exitCode;
    }
    if (raw) {
        SetBinaryOutput(stdout);
    }
    // The encoders' return value is only the length; the bytes themselves are taken from
    // FrameBuffer, which holds one frame at a time.
    auto emit = [raw](const char* label, int32_t length) {
        if (raw) {
            std::fwrite(FrameBuffer, 1, static_cast<size_t>(length), stdout);
            return;
        }
        std::printf("%s (%d bytes): %s\n", label, length,
                    HexBytes(FrameBuffer, static_cast<size_t>(length)).c_str());
    };
    for (uint32_t block = 0; block < plan->blockCount; ++block) {
        const int32_t length = EncodeBlockFrame(plan->blockCommand, static_cast<uint8_t>(block),
                                                ImageBuffer + block * BLOCK_SIZE);
        const std::string label = "block " + std::to_string(block);
        emit(label.c_str(), length);
    }
    // The closing frame follows the last block and carries the command byte alone.
    const uint8_t closing[1] = {CMD_END};
    emit("end", EncodeFrame(closing, 1));
    // Output is buffered, so a full disk may show only when it is flushed here.
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FILE_ERROR;
}

// Reads the content directly into its final place behind the header, then fills in the header,
// because length and CRC are known only once the content is there.
int RunPack(PackKind kind, const std::string& contentPath, const std::string& outPath) {
    const bool program = kind == PackKind::Program;
    // Program: 8 bytes of CRC and length in front, L below 65,536. Firmware: 256-byte header.
    const size_t headerSize = program ? 8 : FIRMWARE_HEADER_SIZE;
    // For a program the length field counts the header too: a total of at most 65,535 bytes less 8
    // leaves 65,527 for content.
    const size_t maxContent =
        program ? PROGRAM_LENGTH_LIMIT - 1 - headerSize : FIRMWARE_MAX_PAYLOAD;

    // The one spare byte reveals oversized content: a file of exactly maxContent bytes reads as
    // maxContent, a longer one as maxContent + 1. The vector starts zeroed, so header bytes not
    // set below stay 0.
    std::vector<uint8_t> image(headerSize + maxContent + 1);
    size_t contentSize = 0;
    try {
        CFile file(contentPath, CFile::modeRead);
        contentSize = file.Read(image.data() + headerSize, static_cast<unsigned>(maxContent + 1));
        file.Close();
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
        return EXIT_FILE_ERROR;
    }
    if (contentSize > maxContent) {
        std::fprintf(stderr, "%s is too large for a %s image: at most %zu bytes of content fit.\n",
                     contentPath.c_str(), program ? "program" : "firmware", maxContent);
        return EXIT_USAGE;
    }
    image.resize(headerSize + contentSize);

    if (program) {
        // The length must be in place first, because the CRC runs from offset 4 and so covers it.
        // For 100 bytes of content the length is 108 and the CRC covers 104 bytes.
        PutLe32(image, 4, static_cast<uint32_t>(image.size()));
        PutLe32(image, 0, Crc16(image.data() + 4, image.size() - 4));
    } else {
        PutLe32(image, 0, FIRMWARE_MAGIC);
        // Unlike a program's, this length leaves out the header, and the CRC below covers the
        // content alone.
        PutLe32(image, FIRMWARE_LENGTH_OFFSET, static_cast<uint32_t>(contentSize));
        const uint16_t crc = Crc16(image.data() + FIRMWARE_HEADER_SIZE, contentSize);
        // Low byte first: a CRC of 0x1234 is stored as 34 12.
        image[FIRMWARE_CRC_OFFSET] = static_cast<uint8_t>(crc);
        image[FIRMWARE_CRC_OFFSET + 1] = static_cast<uint8_t>(crc >> 8);
    }

    // Written beside the target and renamed over it, so no half-written image is ever left.
    const std::filesystem::path target = Utf8Path(outPath);
    std::filesystem::path temp = target;
    // Appends to the file name, so out.bin becomes out.bin.partial in the same folder. Staying on
    // one file system is what lets the rename replace the target in one step.
    temp += ".partial";
    bool ok = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        // Closing flushes what is still buffered, so good() is asked only afterwards; Windows also
        // needs the file closed before it can be renamed.
        out.close();
        ok = out.good();
    }
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok) {
        // Removal reuses ec and ignores the outcome; the message and exit code already stand for
        // the failed write.
        std::filesystem::remove(temp, ec);
        std::fprintf(stderr, "Could not write %s.\n", outPath.c_str());
        return EXIT_FILE_ERROR;
    }
    return EXIT_OK;
}

}  // namespace zorvane::cli
