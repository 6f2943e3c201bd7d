// zorvane-cli pack: a valid program or firmware image around raw content.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "cli/command.h"
#include "framework/file.h"
#include "image/image.h"
#include "text/utf8_path.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

enum class PackKind { Program, Firmware };

// Builds the whole image in memory: content behind room for the header, then the length, then the
// CRC. Only a finished image reaches the disk.
int RunPack(PackKind kind, const std::string& contentPath, const std::string& outPath) {
    const bool program = kind == PackKind::Program;
    // Program: 8 bytes of CRC and length in front, L below 65,536. Firmware: 256-byte header.
    const size_t headerSize = program ? 8 : FIRMWARE_HEADER_SIZE;
    // The program limit applies to header and content together: with lengths below 65,536 and 8
    // bytes of header, 65,527 bytes of content fit. The firmware limit is on the payload alone.
    const size_t maxContent =
        program ? PROGRAM_LENGTH_LIMIT - 1 - headerSize : FIRMWARE_MAX_PAYLOAD;

    // The one byte beyond the limit lets the read reveal a file that is too large. The buffer
    // starts as zeros, so header bytes not set below stay zero.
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
        // A program's length counts its header, a firmware's only its payload: 10 bytes of content
        // are stored as 18 here and as 10 below.
        WriteLe32(image.data() + 4, static_cast<uint32_t>(image.size()));
    } else {
        WriteLe32(image.data(), FIRMWARE_MAGIC);
        WriteLe32(image.data() + FIRMWARE_LENGTH_OFFSET, static_cast<uint32_t>(contentSize));
    }
    // Made last, once the length and the content are final.
    MakeImageCrc(image.data(), program ? ImageKind::Program : ImageKind::Firmware,
                 static_cast<uint32_t>(image.size()));

    // Written beside the target and renamed over it, so no half-written image is ever left.
    const std::filesystem::path target = Utf8Path(outPath);
    std::filesystem::path temp = target;
    // In the target's own folder, so the rename stays within one file system: out.img is first
    // written as out.img.partial.
    temp += ".partial";
    bool ok = false;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
        // Closed before the state is read, because the last buffered bytes are written here and a
        // full disk may show only now. A failed open also ends with ok false.
        out.close();
        ok = out.good();
    }
    std::error_code ec;
    if (ok) {
        // The error_code form reports a failure without throwing, so the clean-up below still
        // runs.
        std::filesystem::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok) {
        // The result is ignored: the temporary file may never have been made, and the failure is
        // reported either way.
        std::filesystem::remove(temp, ec);
        std::fprintf(stderr, "Could not write %s.\n", outPath.c_str());
        return EXIT_FILE_ERROR;
    }
    return EXIT_OK;
}

}  // namespace

Command AddPackCommand(CLI::App& app) {
    struct Options {
        std::string programContent, firmwareContent, output;
    };
    auto options = std::make_shared<Options>();
    auto* pack = app.add_subcommand("pack", "Wrap raw content into a valid image");
    auto* asProgram =
        pack->add_option("--program", options->programContent, "Content of a program image");
    auto* asFirmware =
        pack->add_option("--firmware", options->firmwareContent, "Payload of a firmware image");
    // The parser refuses both options together, which leaves the case of neither to the lambda
    // below.
    asProgram->excludes(asFirmware);
    pack->add_option("-o,--output", options->output, "Image file to write")->required();
    return {pack, [options, asProgram, asFirmware] {
                if (asProgram->count() + asFirmware->count() != 1) {
                    std::fprintf(stderr, "pack needs --program CONTENT or --firmware CONTENT.\n");
                    // The cast gives both returns the type int, as a lambda without a declared
                    // return type requires.
                    return static_cast<int>(EXIT_USAGE);
                }
                return asProgram->count()
                           ? RunPack(PackKind::Program, options->programContent, options->output)
                           : RunPack(PackKind::Firmware, options->firmwareContent, options->output);
            }};
}

}  // namespace zorvane::cli
