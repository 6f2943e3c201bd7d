#include "cli/write_command.h"

#include <chrono>
#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/port_hints.h"
#include "cli/sha256.h"
#include "cli/system_error.h"
#include "cli/trace.h"
#include "cli/write_report.h"
#include "framework/file.h"
#include "writer/writer.h"

namespace zorvane::cli {

namespace {

class CliFrontEnd final : public WriteFrontEnd {
  public:
    CliFrontEnd(const WriteOptions& options, WriteReport& report, WriteRecord& record)
        : options_(options), report_(report), record_(record) {}

    std::string ImagePath() override { return options_.image; }

    std::unique_ptr<SerialPort> OpenPort(uint32_t readTimeoutMs) override {
        if (trace_) {
            return trace_->OpenPort(options_.port, readTimeoutMs, &failure_);
        }
        return zorvane::OpenPort(options_.port, readTimeoutMs, &failure_);
    }

    void SetTrace(WireTrace* trace) { trace_ = trace; }

    void SetStatus(WriteStatus status) override {
        record_.status = StatusText(status);
        report_.Status(status);
    }

    void OnPlan(const ImagePlan& plan) override {
        record_.plan = plan;
        report_.Plan(plan);
    }

    void OnBlockAcknowledged(uint32_t blocks, const ImagePlan& plan) override {
        record_.acknowledged = blocks;
        report_.Block(blocks, plan);
    }

    const PortOpenFailure& failure() const { return failure_; }

  private:
    const WriteOptions& options_;
    WriteReport& report_;
    WriteRecord& record_;
    PortOpenFailure failure_;
    WireTrace* trace_ = nullptr;
};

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
            return WithSystemError(port + " did not take the whole frame of " +
                                       (result.closing ? "the closing command" : block),
                                   result.systemError);
        case WriteFault::AckLimit:
            return "The controller on " + port + " kept sending for " +
                   std::to_string(ACK_WAIT_LIMIT_MS / 1000) + " s without acknowledging " + block +
                   ".";
        case WriteFault::None:
            break;
    }
    return {};
}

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

// Runs the write, telling report as it goes and filling in what record learns of it.
int Write(const WriteOptions& options, WriteReport& report, WriteRecord& record) {
    CliFrontEnd frontEnd(options, report, record);
    std::unique_ptr<WireTrace> trace;
    if (!options.trace.empty()) {
        trace = WireTrace::Create(options.trace);
        if (!trace) {
            record.status = "Cannot create the trace file " + options.trace + ".";
            report.Stopped(record.status);
            return EXIT_USAGE;
        }
        frontEnd.SetTrace(trace.get());
    }
    try {
        const WriteResult result = WriteImage(frontEnd);
        // ImageBuffer still holds what the file gave: the write only reads it.
        record.sha256 = Sha256Hex(ImageBuffer, result.imageBytes);
        if (result.status == WriteStatus::CannotOpenPort) {
            report.Message(ExplainPortFailure(options.port, frontEnd.failure()));
        } else if (result.fault != WriteFault::None) {
            report.Message(ExplainWriteFault(result, options.port));
        }
        return ExitCodeFor(result.status);
    } catch (const CFileException& e) {
        record.status = e.GetErrorMessage();
        report.Stopped(record.status);
        return EXIT_FILE_ERROR;
    }
}

}  // namespace

int RunWrite(const WriteOptions& options) {
    const std::unique_ptr<WriteReport> report =
        options.events ? EventReport(stdout) : ConsoleReport(options.progress);
    WriteRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = options.port;
    record.image = options.image;
    const auto started = std::chrono::steady_clock::now();
    int code = Write(options, *report, record);
    if (options.records != nullptr) {
        record.exitCode = code;
        record.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string message;
        if (!options.records->Add(std::move(record), message)) {
            report->Message(message);
            code = ExitCodeWithoutRecord(code);
        }
    }
    report->Exit(code);
    return code;
}

}  // namespace zorvane::cli
