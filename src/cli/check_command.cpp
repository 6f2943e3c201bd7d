// zorvane-cli check: what an image file is, as a write would judge it.
#include <cstdio>
#include <memory>

#include "cli/command.h"
#include "cli/unit_value_options.h"
#include "image/image.h"
#include "records/sha256.h"
#include "text/json_line.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

int RunCheck(const std::string& path, bool json, const UnitValueOptions& unit) {
    std::vector<UnitField> fields;
    FieldValues values;
    if (!ReadUnitValueOptions(unit, fields, values)) {
        return EXIT_USAGE;
    }
    int exitCode = EXIT_OK;
    size_t loaded = 0;
    const std::optional<ImagePlan> plan = LoadAndValidate(path, exitCode, &loaded);
    if (!plan) {
        return exitCode;
    }
    // The image one unit would get: its values set, the CRC made again, judged again.
    if (!fields.empty() && !SetValuesInImageBuffer(*plan, fields, values)) {
        return EXIT_INVALID_IMAGE;
    }
    const uint16_t crc = StoredImageCrc(ImageBuffer, plan->kind);
    // Of the bytes as read, as a production record names them.
    const std::optional<std::string> sha256 = Sha256Hex(ImageBuffer, loaded);
    if (json) {
        OrderedJson line = {
            {"kind", ImageKindName(plan->kind)},
            {"byteCount", plan->byteCount},
            {"blockCount", plan->blockCount},
            {"blockCommand", plan->blockCommand},
        };
        // The CRC made again, and the values, only for a unit's image: the plain output stays.
        if (!fields.empty()) {
            line["crc"] = crc;
            line["values"] = values;
        }
        line["sha256"] = sha256 ? OrderedJson(*sha256) : OrderedJson(nullptr);
        std::printf("%s\n", JsonLine(line).c_str());
    } else {
        std::printf("%s image: %u bytes, %u block%s, block command 0x%02X\n",
                    ImageKindName(plan->kind), plan->byteCount, plan->blockCount,
                    plan->blockCount == 1 ? "" : "s", plan->blockCommand);
        for (const UnitField& field : fields) {
            std::printf("Unit field %s: %s\n", UnitFieldText(field).c_str(),
                        values[field.name].c_str());
        }
        if (!fields.empty()) {
            std::printf("CRC: 0x%04X\n", crc);
        }
        std::printf("SHA-256: %s\n", sha256 ? sha256->c_str() : "unavailable");
    }
    return EXIT_OK;
}

}  // namespace

Command AddCheckCommand(CLI::App& app) {
    struct Options {
        std::string image;
        bool json = false;
        UnitValueOptions unit;
    };
    auto options = std::make_shared<Options>();
    auto* check = app.add_subcommand("check", "Load and validate an image as a write would");
    check->add_option("FILE", options->image, "Image file")->required();
    check->add_flag(
        "--json", options->json,
        "Print one JSON line: kind, byteCount, blockCount, blockCommand, crc and values "
        "(with --value), sha256");
    AddUnitValueOptions(*check, options->unit,
                        "A unit field's value, NAME=VALUE: the image judged and told is the one "
                        "that unit would get");
    return {check, [options] { return RunCheck(options->image, options->json, options->unit); }};
}

}  // namespace zorvane::cli
