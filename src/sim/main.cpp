// zorvane-sim: a simulated controller on a pseudo-terminal (or an existing serial device) for
// tests, demos and benchmarks of the writer.
#include <CLI/CLI.hpp>

#include <cstdint>

#include "sim/simulator.h"
#include "zorvane_version.h"

using namespace zorvane;

namespace {

// Kept apart from SIM_EXIT_SETUP_FAILED (1), so a script can tell a bad command line from a failed
// setup.
constexpr int EXIT_USAGE = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Simulated controller: takes the frames of a write on a pseudo-terminal, "
        "acknowledges blocks, keeps the image, and injects faults on request.",
        "zorvane-sim"};
    app.set_version_flag("--version", ZORVANE_VERSION_STRING, "Print the version and exit");
    app.footer(
        "Prints the device a writer should open as its first line on stdout. Exit codes: 0 done "
        "(closing command with --once, hangup, signal, device closed), 1 setup failed, 2 usage.");

    SimOptions options;
    uint32_t ackFirst = 0;
    uint32_t hangupAfter = 0;
    uint32_t splitAckMs = 0;
    uint32_t ackDelayMs = 0;
    auto* link = app.add_option("--link", options.link, "Also make a symlink PATH to the device");
    auto* device = app.add_option("--device", options.device,
                                  "Serve this existing serial device instead of a pseudo-terminal");
    // Only the pseudo-terminal setup makes the link, so --device together with --link is refused
    // as a usage error instead of the link being silently skipped.
    device->excludes(link);
    app.add_option("--out", options.out, "Write the received image to FILE at the closing command");
    app.add_option("--log", options.log, "Write one JSON line per event to FILE");
    app.add_flag("--once", options.once, "Exit after the first closing command");
    app.add_flag("--no-ack", options.faults.noAck, "Never acknowledge");
    auto* ackFirstOpt =
        app.add_option("--ack-first", ackFirst, "Acknowledge only the first N block frames");
    auto* splitOpt =
        app.add_option("--split-ack", splitAckMs, "Send AA 45, pause MS milliseconds, then A1");
    app.add_flag("--echo", options.reply.echo,
                 "Echo each frame's bytes, in the same burst as the ack");
    app.add_option("--noise", options.reply.noise,
                   "N noise bytes before each ack, in the same burst")
        ->check(CLI::Range(0u, 4096u));
    app.add_flag("--chatter", options.faults.chatter,
                 "Never acknowledge; after each block send a few bytes every 5 ms");
    app.add_option("--ack-delay", ackDelayMs, "Delay each acknowledgement by MS milliseconds");
    auto* hangupOpt = app.add_option("--hangup-after", hangupAfter,
                                     "Close the line and exit after acknowledging N blocks");
    // Zero is kept out because a paceBaud of 0 means unpaced. At 115200 baud a byte takes 10 *
    // 1000000000 / 115200 = 86805 ns.
    app.add_option("--pace", options.paceBaud, "Take as long as a line of BAUD (10 bits a byte)")
        ->check(CLI::Range(1u, 10000000u));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version; exit prints their text and returns 0. Its
        // various error codes all become 2.
        return app.exit(e) == 0 ? 0 : EXIT_USAGE;
    }
    // Copied only when the option was given, so an explicit 0 differs from leaving it out.
    if (ackFirstOpt->count() > 0) {
        options.faults.ackFirst = ackFirst;
    }
    if (hangupOpt->count() > 0) {
        options.faults.hangupAfter = hangupAfter;
    }
    // Without the option splitAckNs keeps its -1, a whole acknowledgement; --split-ack 0 still
    // sends two bursts.
    if (splitOpt->count() > 0) {
        options.reply.splitAckNs = int64_t{splitAckMs} * NS_PER_MS;
    }
    options.reply.ackDelayNs = int64_t{ackDelayMs} * NS_PER_MS;

    // Must come before Start makes the symlink: a signal's default action would end the process
    // and leave the link behind. A signal during setup makes Serve clean up and return without
    // serving a frame.
    InstallStopSignals();

    Simulator simulator(options);
    // Start has printed the reason by now, and the destructor closes whatever was opened.
    if (!simulator.Start()) {
        return SIM_EXIT_SETUP_FAILED;
    }
    return simulator.Serve();
}
