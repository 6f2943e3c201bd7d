// zorvane-cli frames: every frame a write of an image would send.
#include <cstdio>
#include <memory>

#include "cli/command.h"
#include "cli/hex.h"
#include "image/image.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "text/console.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// An image that fails to load or validate ends here with the exit code LoadAndValidate set, before
// anything is written to stdout.
int RunFrames(const std::string& path, bool raw) {
    int exitCode = EXIT_OK;
    const std::optional<ImagePlan> plan = LoadAndValidate(path, exitCode);
    if (!plan) {
        return exitCode;
    }
    if (raw) {
        // This has to come before the first write: where stdout is in text mode, a 0x0A byte
        // inside a frame would go out as two bytes.
        SetBinaryOutput(stdout);
    }
    // Prints whatever frame FrameBuffer holds now, so each frame must be emitted before the next
    // one is encoded over it.
    auto emit = [raw](const char* label, int32_t length) {
        if (raw) {
            std::fwrite(FrameBuffer, 1, static_cast<size_t>(length), stdout);
            return;
        }
        std::printf("%s (%d bytes): %s\n", label, length,
                    HexBytes(FrameBuffer, static_cast<size_t>(length)).c_str());
    };
    for (uint32_t block = 0; block < plan->blockCount; ++block) {
        // The block number travels as one byte, while the data offset uses the full counter: block
        // 3 starts at ImageBuffer + 3 * BLOCK_SIZE.
        const int32_t length = EncodeBlockFrame(plan->blockCommand, static_cast<uint8_t>(block),
                                                ImageBuffer + block * BLOCK_SIZE);
        const std::string label = "block " + std::to_string(block);
        emit(label.c_str(), length);
    }
    const uint8_t closing[1] = {CMD_END};
    emit("end", EncodeFrame(closing, 1));
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_FILE_ERROR;
}

}  // namespace

Command AddFramesCommand(CLI::App& app) {
    struct Options {
        std::string image;
        bool raw = false;
    };
    // CLI11 fills these fields during parsing, after this function has returned, so the command's
    // callback shares ownership to keep them alive.
    auto options = std::make_shared<Options>();
    auto* frames =
        app.add_subcommand("frames", "Print every frame a write of the image would send");
    frames->add_option("FILE", options->image, "Image file")->required();
    frames->add_flag("--raw", options->raw,
                     "Write the frames' bytes back to back instead of hex lines");
    return {frames, [options] { return RunFrames(options->image, options->raw); }};
}

}  // namespace zorvane::cli
