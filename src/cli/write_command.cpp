#include "cli/write_command.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/port_hints.h"
#include "cli/system_error.h"
#include "cli/trace.h"
#include "cli/write_report.h"
#include "framework/file.h"
#include "writer/writer.h"

namespace zorvane::cli {

namespace {

class CliFrontEnd final : public WriteFrontEnd {
  public:
    CliFrontEnd(const WriteOptions& options, WriteReport& report)
        : options_(options), report_(report) {}

    std::string ImagePath() override { return options_.image; }

    std::unique_ptr<SerialPort> OpenPort(uint32_t readTimeoutMs) override {
        if (trace_) {
            return trace_->OpenPort(options_.port, readTimeoutMs, &failure_);
        }
        return zorvane::OpenPort(options_.port, readTimeoutMs, &failure_);
    }

    void SetTrace(WireTrace* trace) { trace_ = trace; }

    void SetStatus(WriteStatus status) override { report_.Status(status); }

    void OnPlan(const ImagePlan& plan) override { report_.Plan(plan); }

    void OnBlockAcknowledged(uint32_t blocks, const ImagePlan& plan) override {
        report_.Block(blocks, plan);
    }

    const PortOpenFailure& failure() const { return failure_; }

  private:
    const WriteOptions& options_;
    WriteReport& report_;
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

int Write(const WriteOptions& options, WriteReport& report) {
    CliFrontEnd frontEnd(options, report);
    std::unique_ptr<WireTrace> trace;
    if (!options.trace.empty()) {
        trace = WireTrace::Create(options.trace);
        if (!trace) {
            report.Message("Cannot create the trace file " + options.trace + ".");
            return EXIT_USAGE;
        }
        frontEnd.SetTrace(trace.get());
    }
    try {
        const WriteResult result = WriteImage(frontEnd);
        if (result.status == WriteStatus::CannotOpenPort) {
            report.Message(ExplainPortFailure(options.port, frontEnd.failure()));
        } else if (result.fault != WriteFault::None) {
            report.Message(ExplainWriteFault(result, options.port));
        }
        return ExitCodeFor(result.status);
    } catch (const CFileException& e) {
        report.Message(e.GetErrorMessage());
        return EXIT_FILE_ERROR;
    }
}

}  // namespace

int RunWrite(const WriteOptions& options) {
    const std::unique_ptr<WriteReport> report =
        options.events ? EventReport(stdout) : ConsoleReport(options.progress);
    const int code = Write(options, *report);
    report->Exit(code);
    return code;
}

}  // namespace zorvane::cli
