// zorvane-cli: check, inspect, pack and write controller images from the command line.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "cli/console.h"
#include "cli/exit_codes.h"
#include "cli/image_commands.h"
#include "cli/multi_write.h"
#include "cli/production_report.h"
#include "cli/ports.h"
#include "cli/simulate.h"
#include "cli/write_command.h"
#include "cli/writer_events.h"
#include "link/net_address.h"
#include "zorvane_version.h"

using namespace zorvane::cli;

// Whatever the standard library throws (no memory, a thread that cannot start) is a failure of
// the command line itself; catching it also unwinds the stack, so temporary folders go too.
int main(int argc, char** argv) try {
    CLI::App app{"Writes program and firmware images into a controller's flash over a serial line.",
                 "zorvane-cli"};
    app.set_version_flag("--version", ZORVANE_VERSION_STRING, "Print the version and exit");
    app.require_subcommand(1);
    app.footer(
        "Exit codes: 0 success, 1 usage error, 2 invalid image, 3 file error, 4 port cannot be "
        "opened, 5 write failed, 6 internal failure (a pipe, process or temporary folder could "
        "not be made).");

    std::string image;
    bool json = false;
    auto* check = app.add_subcommand("check", "Load and validate an image as a write would");
    check->add_option("FILE", image, "Image file")->required();
    check->add_flag("--json", json,
                    "Print one JSON line: kind, byteCount, blockCount, blockCommand, sha256");

    bool raw = false;
    auto* frames =
        app.add_subcommand("frames", "Print every frame a write of the image would send");
    frames->add_option("FILE", image, "Image file")->required();
    frames->add_flag("--raw", raw, "Write the frames' bytes back to back instead of hex lines");

    std::string programContent, firmwareContent, packOut;
    auto* pack = app.add_subcommand("pack", "Wrap raw content into a valid image");
    auto* asProgram = pack->add_option("--program", programContent, "Content of a program image");
    auto* asFirmware =
        pack->add_option("--firmware", firmwareContent, "Payload of a firmware image");
    asProgram->excludes(asFirmware);
    pack->add_option("-o,--output", packOut, "Image file to write")->required();

    WriteOptions write;
    std::vector<std::string> ports;
    bool quiet = false;
    auto* writeCmd = app.add_subcommand(
        "write", "Write an image to a controller, or to several at once (one --port each)");
    writeCmd->add_option("FILE", write.image, "Image file")->required();
    // A malformed network address is a usage error, found before any port is opened.
    const CLI::Validator networkAddress(
        [](std::string& name) {
            std::string error;
            return !zorvane::IsNetworkPortName(name) || zorvane::ParseNetAddress(name, &error)
                       ? std::string()
                       : error;
        },
        "");
    auto* portOpt =
        writeCmd
            ->add_option("--port", ports,
                         "Serial device (COMn on Windows), or a device server's port "
                         "as rfc2217://HOST:PORT or socket://HOST:PORT; repeat for more")
            ->check(networkAddress);
    bool simulate = false;
    auto* simulateOpt = writeCmd->add_flag(
        "--simulate", simulate,
        "Write to a built-in simulated controller on a pseudo-terminal instead of a port");
    portOpt->excludes(simulateOpt);
    // How a production line's writer processes talk to their parent; not for people.
    writeCmd->add_flag(EVENTS_OPTION, write.events)->group("")->excludes(simulateOpt);
    writeCmd->add_flag("-q,--quiet", quiet, "No progress on stderr");
    writeCmd->add_option("--trace", write.trace,
                         "Record every port operation with its time and bytes in FILE");
    std::string reportPath;
    writeCmd->add_option("--report", reportPath,
                         "Append one JSON line per port to FILE: time, host, port, image, sha256, "
                         "kind, bytes, blocks, acknowledged, status, exit, seconds");

    app.add_subcommand("ports", "List the serial ports of this machine");

    std::vector<std::string> args = Utf8Arguments(argc, argv);
    args.erase(args.begin());  // CLI11 takes the arguments without the program name, last first
    std::reverse(args.begin(), args.end());
    try {
        app.parse(args);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? EXIT_OK : EXIT_USAGE;
    }

    if (check->parsed()) {
        return RunCheck(image, json);
    }
    if (frames->parsed()) {
        return RunFrames(image, raw);
    }
    if (pack->parsed()) {
        if (asProgram->count() + asFirmware->count() != 1) {
            std::fprintf(stderr, "pack needs --program CONTENT or --firmware CONTENT.\n");
            return EXIT_USAGE;
        }
        return asProgram->count() ? RunPack(PackKind::Program, programContent, packOut)
                                  : RunPack(PackKind::Firmware, firmwareContent, packOut);
    }
    if (writeCmd->parsed()) {
        write.progress = quiet                ? ProgressStyle::None
                         : IsTerminal(stderr) ? ProgressStyle::Bar
                                              : ProgressStyle::Lines;
        if (!simulate && ports.empty()) {
            std::fprintf(stderr, "write needs --port DEVICE (or --simulate).\n");
            return EXIT_USAGE;
        }
        if (ports.size() > 1 && write.events) {
            std::fprintf(stderr, "%s takes one --port.\n", EVENTS_OPTION);
            return EXIT_USAGE;
        }
        // Opened before any port is touched: a run whose records would be lost does not start.
        std::unique_ptr<ProductionReport> records;
        if (!reportPath.empty()) {
            std::string message;
            records = ProductionReport::Open(reportPath, message);
            if (!records) {
                std::fprintf(stderr, "%s\n", message.c_str());
                return EXIT_USAGE;
            }
            write.records = records.get();
        }
        if (simulate) {
            return RunSimulatedWrite(write);
        }
        if (ports.size() > 1) {
            MultiWriteOptions multi{write.image, ports, write.trace, IsTerminal(stderr), quiet};
            multi.records = write.records;
            return RunMultiWrite(multi);
        }
        write.port = ports.front();
        return RunWrite(write);
    }
    for (const SerialDevice& device : ListSerialPorts()) {
        if (device.detail.empty()) {
            std::printf("%s\n", device.name.c_str());
        } else {
            std::printf("%s\t%s\n", device.name.c_str(), device.detail.c_str());
        }
    }
    return EXIT_OK;
} catch (const std::exception& e) {
    std::fprintf(stderr, "zorvane-cli: %s\n", e.what());
    return EXIT_INTERNAL;
}
