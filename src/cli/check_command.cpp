// zorvane-cli check: what an image file is, as a write would judge it.
#include <cstdio>
#include <memory>

#include "cli/command.h"
#include "image/image.h"
#include "records/sha256.h"
#include "text/json_line.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

int RunCheck(const std::string& path, bool json) {
    int exitCode = EXIT_OK;
    // Bytes the file gave, which need not equal the plan's byteCount; the digest below covers
    // these.
    size_t loaded = 0;
    const std::optional<ImagePlan> plan = LoadAndValidate(path, exitCode, &loaded);
    // LoadAndValidate has already said why on stderr, so only its exit code is passed on.
    if (!plan) {
        return exitCode;
    }
    // Of the bytes as read, as a production record names them.
    const std::optional<std::string> sha256 = Sha256Hex(ImageBuffer, loaded);
    if (json) {
        // The key sha256 is present even without a digest, as null, so a reader of the line finds
        // the same five keys each time.
        const OrderedJson line = {
            {"kind", ImageKindName(plan->kind)},
            {"byteCount", plan->byteCount},
            {"blockCount", plan->blockCount},
            {"blockCommand", plan->blockCommand},
            {"sha256", sha256 ? OrderedJson(*sha256) : OrderedJson(nullptr)},
        };
        std::printf("%s\n", JsonLine(line).c_str());
    } else {
        std::printf("%s image: %u bytes, %u block%s, block command 0x%02X\nSHA-256: %s\n",
                    ImageKindName(plan->kind), plan->byteCount, plan->blockCount,
                    plan->blockCount == 1 ? "" : "s", plan->blockCommand,
                    sha256 ? sha256->c_str() : "unavailable");
    }
    // A digest that could not be computed does not fail the check: the image was already judged
    // valid.
    return EXIT_OK;
}

}  // namespace

Command AddCheckCommand(CLI::App& app) {
    struct Options {
        std::string image;
        bool json = false;
    };
    // Shared with the returned function, because the parser writes into these fields after this
    // function has returned; a plain local would be gone by then.
    auto options = std::make_shared<Options>();
    auto* check = app.add_subcommand("check", "Load and validate an image as a write would");
    check->add_option("FILE", options->image, "Image file")->required();
    check->add_flag("--json", options->json,
                    "Print one JSON line: kind, byteCount, blockCount, blockCommand, sha256");
    return {check, [options] { return RunCheck(options->image, options->json); }};
}

}  // namespace zorvane::cli
