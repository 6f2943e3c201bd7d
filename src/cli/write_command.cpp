/*
 * Turns the write subcommand's options into one write, a simulated one or several at once, and
 * returns the exit code. RunWriteCommand refuses options that do not go together, settles where
 * the image comes from and opens the records file before a port is opened. RunWrite then makes the
 * record and the output for one port, and Write hands WriteImage a CliFrontEnd, whose callbacks
 * fill the record and pass the news to the output. The image sits in the shared ImageBuffer:
 * OnImageLoaded hashes it and may change it, and Write hashes it again after the write.
 */
#include "cli/write_command.h"

#include <memory>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "writer/exit_codes.h"
#include "cli/command.h"
#include "cli/multi_write_display.h"
#include "link/port_hints.h"
#include "sim/simulated_write.h"
#include "multiwrite/multi_write.h"
#include "multiwrite/temp_folder.h"
#include "multiwrite/writer_events.h"
#include "text/console.h"
#include "text/file_kind.h"
#include "records/record_id.h"
#include "records/sha256.h"
#include "records/usb_identity.h"
#include "release/release_keys.h"
#include "text/system_error.h"
#include "text/utf8_path.h"
#include "cli/trace.h"
#include "cli/unit_value_options.h"
#include "cli/write_output.h"
#include "framework/file.h"
#include "writer/writer.h"

namespace zorvane::cli {

namespace {

// Ends a write whose image is not the released one.
struct NotReleased {
    // Thrown by OnImageLoaded, through WriteImage, and caught in Write, where it becomes the
    // record's status. It also carries the reason when the unit's values cannot be set.
    std::string message;
};

// Holds references to the caller's options, output and record, so all three must outlive it. The
// record is filled as the callbacks arrive, so a write that breaks off still leaves what was known
// until then.
class CliFrontEnd final : public WriteFrontEnd {
  public:
    CliFrontEnd(const WriteOptions& options, WriteOutput& output, WriteRecord& record)
        : options_(options), output_(output), record_(record) {}

    std::string ImagePath() override {
        // With a release, image names the signed release file, which is not what goes to the
        // controller; loadFrom then names the copy of the image's bytes.
        return options_.loadFrom.empty() ? options_.image : options_.loadFrom;
    }

    std::unique_ptr<SerialPort> OpenPort(uint32_t readTimeoutMs) override {
        if (trace_) {
            return trace_->OpenPort(options_.port, readTimeoutMs, &failure_);
        }
        // Qualified, because the member of the same name hides the free function here. Either way
        // of opening leaves the reason for a failure in failure_, which Write reads afterwards.
        return zorvane::OpenPort(options_.port, readTimeoutMs, &failure_);
    }

    // The trace is not owned: Write keeps it until WriteImage has returned. Set it before
    // WriteImage, since OpenPort looks at it when the port is opened.
    void SetTrace(WireTrace* trace) { trace_ = trace; }

    // Checked before the port is opened, on the very bytes that the write sends.
    void OnImageLoaded(size_t bytes) override {
        // Taken before anything can refuse the image, so the record of a refused one still carries
        // its hash.
        record_.sha256 = Sha256Hex(ImageBuffer, bytes);
        if (!options_.released.empty()) {
            // The file as released, before any unit's values are set into it.
            const std::string mismatch =
                ReleaseMismatch(options_.image, record_.sha256, options_.released);
            if (!mismatch.empty()) {
                throw NotReleased{mismatch};
            }
        }
        // An image the check refuses is left as it is, for the write to refuse as any other.
        if (!options_.fields.empty()) {
            if (const std::optional<ImagePlan> plan = ValidateImage()) {
                std::string error;
                if (!SetUnitValues(ImageBuffer, *plan, options_.fields, options_.values, error)) {
                    throw NotReleased{error};
                }
                // Values enter the record only once they are really set. The hash is then made
                // again because the bytes have changed: the release comparison above needs the
                // file's own hash, the record needs that of the bytes sent.
                record_.values = options_.values;
                record_.sha256 = Sha256Hex(ImageBuffer, bytes);
            }
        }
    }

    void SetStatus(WriteStatus status) override {
        // Each status replaces the one before, so the record ends up with the last one.
        record_.status = StatusText(status);
        output_.Status(status);
    }

    void OnPlan(const ImagePlan& plan) override {
        record_.plan = plan;
        output_.Plan(plan);
    }

    void OnBlockAcknowledged(uint32_t blocks, const ImagePlan& plan) override {
        // A running count, so it is assigned and not added up; after a write that failed it tells
        // how far the controller had acknowledged.
        record_.acknowledged = blocks;
        output_.Block(blocks, plan);
    }

    const PortOpenFailure& failure() const { return failure_; }

  private:
    const WriteOptions& options_;
    WriteOutput& output_;
    WriteRecord& record_;
    // Worth reading only after a write that ended with CannotOpenPort.
    PortOpenFailure failure_;
    WireTrace* trace_ = nullptr;
};

// The text comes without its full stop, since what follows depends on the code: 0 means the system
// gave no reason and adds just the stop, any other code adds a colon and the system's message
// first.
std::string WithSystemError(const std::string& text, uint32_t systemError) {
    return systemError == 0 ? text + "." : text + ": " + SystemErrorMessage(systemError) + ".";
}

// Why a write ended "...Error", in one line for the operator.
std::string ExplainWriteFault(const WriteResult& result, const std::string& port) {
    const std::string block = "block " + std::to_string(result.block);
    switch (result.fault) {
        case WriteFault::NoReply:
            return "No reply from the controller on " + port + " within " +
                   std::to_string(WRITE_TIMEOUT_MS) + " ms after " + block + " was sent.";
        case WriteFault::HungUp:
            return WithSystemError(
                port + " hung up or went away while waiting for the acknowledgement of " + block,
                result.systemError);
        case WriteFault::ShortWrite:
            // The closing command carries no block, so naming result.block would mislead the
            // operator.
            return WithSystemError(port + " did not take the whole frame of " +
                                       (result.closing ? "the closing command" : block),
                                   result.systemError);
        case WriteFault::AckLimit:
            // Unlike NoReply, the line was not silent: bytes kept coming, so the text names the
            // limit on the whole wait, in seconds, and not the timeout of a silent line.
            return "The controller on " + port + " kept sending for " +
                   std::to_string(ACK_WAIT_LIMIT_MS / 1000) + " s without acknowledging " + block +
                   ".";
        case WriteFault::None:
            break;
    }
    // Empty for a write without a fault; Write asks for a text only when there is one.
    return {};
}

// Both kinds of finished write count as success. A status without a case here falls to
// EXIT_WRITE_FAILED, so one added later is taken for a failure until it gets its own case.
int ExitCodeFor(WriteStatus status) {
    switch (status) {
        case WriteStatus::WritingDone:
        case WriteStatus::UpdatingFirmwareDone:
            return EXIT_OK;
        case WriteStatus::InvalidImage:
            return EXIT_INVALID_IMAGE;
        case WriteStatus::CannotOpenPort:
            return EXIT_PORT;
        default:
            return EXIT_WRITE_FAILED;
    }
}

// Runs the write, telling output as it goes and filling in what record learns of it.
int Write(const WriteOptions& options, WriteOutput& output, WriteRecord& record) {
    CliFrontEnd frontEnd(options, output, record);
    std::unique_ptr<WireTrace> trace;
    if (!options.trace.empty()) {
        // Made before WriteImage, so a trace file that cannot be created ends the run with nothing
        // sent. The status is still set, because RunWrite records this outcome too.
        trace = WireTrace::Create(options.trace);
        if (!trace) {
            record.status = "Cannot create the trace file " + options.trace + ".";
            output.Stopped(record.status);
            return EXIT_USAGE;
        }
        frontEnd.SetTrace(trace.get());
    }
    // Said plainly here, where the dialog (which shares the file's opening) says access denied.
    if (const std::optional<std::string> problem =
            NotARegularFile(options.loadFrom.empty() ? options.image : options.loadFrom)) {
        record.status = *problem;
        output.Stopped(record.status);
        return EXIT_FILE_ERROR;
    }
    try {
        const WriteResult result = WriteImage(frontEnd);
        // ImageBuffer still holds what was sent (the file's bytes, values set): the write only
        // reads it.
        record.sha256 = Sha256Hex(ImageBuffer, result.imageBytes);
        // Asked first because the reason a port did not open is kept by the front end, not by the
        // result.
        if (result.status == WriteStatus::CannotOpenPort) {
            output.Message(ExplainPortFailure(options.port, frontEnd.failure()));
        } else if (result.fault != WriteFault::None) {
            output.Message(ExplainWriteFault(result, options.port));
        }
        return ExitCodeFor(result.status);
    } catch (const CFileException& e) {
        // No WriteStatus describes this end, so the exception's text stands in for one, both in
        // the record and for the operator.
        record.status = e.GetErrorMessage();
        output.Stopped(record.status);
        return EXIT_FILE_ERROR;
    } catch (const NotReleased& e) {
        record.status = e.message;
        output.Stopped(record.status);
        return EXIT_INVALID_IMAGE;
    }
}

}  // namespace

// Makes the output and the record, runs the write, appends the record and reports the exit code,
// in that order. Failures that Write handles come back as codes, so they are recorded like
// successes.
int RunWrite(const WriteOptions& options) {
    const std::unique_ptr<WriteOutput> output =
        options.events ? EventOutput(stdout) : ConsoleOutput(options.progress);
    WriteRecord record;
    record.time = std::chrono::system_clock::now();
    record.id = NewRecordId();
    record.port = options.port;
    record.image = options.image;
    record.release = options.release;
    if (options.records != nullptr) {
        record.unit = options.unit;
        // Read before the write, so an adapter pulled out during it is still named in the record.
        record.device = ReadUsbIdentity(options.port);
    }
    // The duration comes from the steady clock, which does not jump when the PC's time is set;
    // record.time needs the wall clock.
    const auto started = std::chrono::steady_clock::now();
    int code = Write(options, *output, record);
    if (options.records != nullptr) {
        record.exitCode = code;
        record.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string message, line;
        // The record is moved away here and must not be used below. When it cannot be appended,
        // the operator gets both texts that Add filled in, and the exit code is worked out again
        // from the write's own.
        if (!options.records->Add(std::move(record), message, line)) {
            output->Message(message + "\n" + line);
            code = ExitCodeWithoutRecord(code);
        }
    }
    // Must stay last: a record that could not be appended may still have changed the code.
    output->Exit(code);
    return code;
}

namespace {

// The folder that holds a release's image for one write, apart from the stations' copies.
constexpr const char* RELEASE_TEMP_PREFIX = "zorvane-release";

// The parser stores straight into these fields, so the struct has to stay at one address until the
// command has run. RunWriteCommand and TakeRelease fill in the rest of write, such as its port,
// records and loadFrom.
struct WriteCommandOptions {
    WriteOptions write;
    std::vector<std::string> ports;
    bool simulate = false;
    bool quiet = false;
    std::string reportPath;
    UnitValueOptions unit;
    std::string release;  // a signed release file instead of an image file
    std::vector<std::string> keys;
};

// The release judged as release check judges it; its image copied to a file of its own for the
// write to send, its fields and the values given taken. An exit code when refused.
std::optional<int> TakeRelease(WriteCommandOptions& options, std::unique_ptr<TempFolder>& folder) {
    WriteOptions& write = options.write;
    // Image must be free, because it is given the release file's name further down.
    if (!write.image.empty()) {
        std::fprintf(stderr, "Give an image FILE or --release, not both.\n");
        return EXIT_USAGE;
    }
    if (!options.unit.fields.empty()) {
        std::fprintf(stderr, "--unit-field: a release brings its own unit fields.\n");
        return EXIT_USAGE;
    }
    if (options.keys.empty()) {
        std::fprintf(stderr, "--release needs the public --key it is checked by.\n");
        return EXIT_USAGE;
    }
    int exitCode = EXIT_OK;
    std::string error;
    JudgedReleaseFile judged;
    if (!ReadJudgedRelease(options.release, options.keys, judged, exitCode, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitCode;
    }
    // Refers into judged, which therefore has to live until the image is copied out and the names
    // are taken.
    const Release& release = *judged.verdict.release;
    write.fields = release.unitFields;
    // Checked before the folder is made, so a wrong value leaves nothing on disk.
    if (!ReadUnitValues(options.unit.values, write.fields, write.values)) {
        return EXIT_USAGE;
    }
    // In a folder of this run's own, which a run killed outright leaves to the next to remove.
    TempFolder::RemoveAbandoned(RELEASE_TEMP_PREFIX);
    std::error_code madeError;
    // Handed to the caller, since the copy has to be there until the write has read it.
    folder = TempFolder::Make(RELEASE_TEMP_PREFIX, madeError);
    if (!folder) {
        std::fprintf(stderr, "Cannot make a temporary folder for the release's image: %s.\n",
                     madeError.message().c_str());
        return EXIT_INTERNAL;
    }
    const std::filesystem::path copy = folder->path() / "release.bin";
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(release.image.data()),
              static_cast<std::streamsize>(release.image.size()));
    // Closing flushes what is still buffered, so a full disk may show only now. The one test after
    // it covers a failed open, write and close alike.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: the release's image could not be written out.\n",
                     PathUtf8(copy).c_str());
        return EXIT_FILE_ERROR;
    }
    write.image = options.release;
    write.loadFrom = PathUtf8(copy);
    write.release = RecordRelease{release.name, release.sequence, release.sha256};
    // No exit code means that the write may go on.
    return std::nullopt;
}

int RunWriteCommand(WriteCommandOptions& options) {
    WriteOptions& write = options.write;
    const std::vector<std::string>& ports = options.ports;
    // Quiet wins over the rest. The bar is for a terminal; stderr sent to a file or a pipe gets
    // plain lines.
    write.progress = options.quiet        ? ProgressStyle::None
                     : IsTerminal(stderr) ? ProgressStyle::Bar
                                          : ProgressStyle::Lines;
    if (!options.simulate && ports.empty()) {
        std::fprintf(stderr, "write needs --port DEVICE (or --simulate).\n");
        return EXIT_USAGE;
    }
    if (ports.size() > 1 && write.events) {
        std::fprintf(stderr, "%s takes one --port.\n", EVENTS_OPTION);
        return EXIT_USAGE;
    }
    // A label names one unit: several ports are several units.
    if (ports.size() > 1 && write.unit) {
        std::fprintf(stderr, "--unit names one unit: give it with one --port.\n");
        return EXIT_USAGE;
    }
    if (ports.size() > 1 && options.unit.Given()) {
        std::fprintf(stderr, "--value gives one unit its values: give it with one --port.\n");
        return EXIT_USAGE;
    }
    std::unique_ptr<TempFolder> releaseFolder;  // removed once the write is over, however it ends
    if (!options.release.empty()) {
        // With --simulate there may be no port at all, which passes.
        if (ports.size() > 1) {
            std::fprintf(stderr, "--release writes one unit: give it with one --port.\n");
            return EXIT_USAGE;
        }
        if (const std::optional<int> refused = TakeRelease(options, releaseFolder)) {
            return *refused;
        }
    } else if (!options.keys.empty()) {
        std::fprintf(stderr, "--key checks a --release: give the release file with it.\n");
        return EXIT_USAGE;
    } else if (write.image.empty()) {
        std::fprintf(stderr, "write needs an image FILE (or --release FILE --key PUB).\n");
        return EXIT_USAGE;
    } else if (!ReadUnitValueOptions(options.unit, write.fields, write.values)) {
        return EXIT_USAGE;
    }
    std::unique_ptr<RecordsFile> records;
    // Opened before the write starts, so a report that cannot be used stops the run while the
    // controller is still untouched.
    if (!OpenRecordsFile(options.reportPath, records)) {
        return EXIT_USAGE;
    }
    write.records = records.get();
    if (options.simulate) {
        return RunSimulatedWrite(
            {write.progress != ProgressStyle::None, [&write](const std::string& port) {
                 // The simulator's port name is known only once it calls back, so it goes into a
                 // copy and the command's own options stay as parsed. Since write is captured by
                 // reference, the callback must not be kept after this function returns.
                 WriteOptions simulated = write;
                 simulated.port = port;
                 return RunWrite(simulated);
             }});
    }
    if (ports.size() > 1) {
        // Events, a unit label, unit values and a release were refused above for several ports, so
        // leaving them out here drops nothing that was given.
        MultiWriteOptions multi{write.image, ports, write.trace, write.records, write.released};
        MultiWriteDisplay display(IsTerminal(stderr), options.quiet);
        return RunMultiWrite(multi, display);
    }
    // Exactly one port is left here: none was refused at the top unless simulating, and several
    // have just been handled.
    write.port = ports.front();
    return RunWrite(write);
}

}  // namespace

Command AddWriteCommand(CLI::App& app) {
    auto options = std::make_shared<WriteCommandOptions>();
    auto* write = app.add_subcommand(
        "write", "Write an image to a controller, or to several at once (one --port each)");
    // Not marked as required, because --release can take its place; RunWriteCommand checks that
    // one of them was given.
    write->add_option("FILE", options->write.image, "Image file (or --release)");
    auto* portOpt = AddPortOption(*write, options->ports,
                                  "Serial device (COMn on Windows), or a device server's port "
                                  "as rfc2217://HOST:PORT or socket://HOST:PORT; repeat for more");
    auto* simulateOpt = write->add_flag(
        "--simulate", options->simulate,
        "Write to a built-in simulated controller on a pseudo-terminal instead of a port");
    portOpt->excludes(simulateOpt);
    // How a production line's writer processes talk to their parent; not for people.
    write->add_flag(EVENTS_OPTION, options->write.events)->group("")->excludes(simulateOpt);
    write->add_flag("-q,--quiet", options->quiet, "No progress on stderr");
    write->add_option("--trace", options->write.trace,
                      "Record every port operation with its time and bytes in FILE");
    AddReleasedOption(*write, options->write.released);
    AddUnitOption(*write, options->write.unit);
    AddUnitValueOptions(*write, options->unit,
                        "A unit field's value, NAME=VALUE, set into the image before it is judged "
                        "(its CRC made again) and carried by the record");
    write
        ->add_option("--release", options->release,
                     "A signed release file to write instead of an image FILE, judged as release "
                     "check judges it; its unit fields take their --value")
        ->type_name("FILE");
    write
        ->add_option("--key", options->keys,
                     "A public key (PEM) the --release is checked by; repeatable")
        ->type_name("PUB");
    write->add_option("--report", options->reportPath,
                      "Append one JSON line per port to FILE: time, host, port, image, sha256, "
                      "kind, bytes, blocks, acknowledged, status, exit, seconds, bay, unit, "
                      "device");
    // The lambda's copy of the shared pointer keeps the options alive after this function returns,
    // for the parser to fill and the command to read.
    return {write, [options] { return RunWriteCommand(*options); }};
}

}  // namespace zorvane::cli
