#include "cli/write_command.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/port_hints.h"
#include "cli/system_error.h"
#include "cli/trace.h"
#include "framework/file.h"
#include "writer/writer.h"

namespace zorvane::cli {

namespace {

class CliFrontEnd final : public WriteFrontEnd {
  public:
    CliFrontEnd(const WriteOptions& options, Progress& progress)
        : options_(options), progress_(progress) {}

    std::string ImagePath() override { return options_.image; }

    std::unique_ptr<SerialPort> OpenPort(uint32_t readTimeoutMs) override {
        if (trace_) {
            return trace_->OpenPort(options_.port, readTimeoutMs, &failure_);
        }
        return zorvane::OpenPort(options_.port, readTimeoutMs, &failure_);
    }

    void SetTrace(WireTrace* trace) { trace_ = trace; }

    void SetStatus(WriteStatus status) override {
        progress_.Finish();
        std::printf("%s\n", StatusText(status));
        std::fflush(stdout);
    }

    void OnPlan(const ImagePlan& plan) override { progress_.Start(plan); }

    void OnBlockAcknowledged(uint32_t blocks, const ImagePlan& plan) override {
        progress_.Block(blocks, plan);
    }

    const PortOpenFailure& failure() const { return failure_; }

  private:
    const WriteOptions& options_;
    Progress& progress_;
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

}  // namespace

int RunWrite(const WriteOptions& options) {
    Progress progress(options.progress, stderr);
    CliFrontEnd frontEnd(options, progress);
    std::unique_ptr<WireTrace> trace;
    if (!options.trace.empty()) {
        trace = WireTrace::Create(options.trace);
        if (!trace) {
            std::fprintf(stderr, "Cannot create the trace file %s.\n", options.trace.c_str());
            return EXIT_USAGE;
        }
        frontEnd.SetTrace(trace.get());
    }
    try {
        const WriteResult result = WriteImage(frontEnd);
        progress.Finish();
        if (result.status == WriteStatus::CannotOpenPort) {
            std::fprintf(stderr, "%s\n",
                         ExplainPortFailure(options.port, frontEnd.failure()).c_str());
        } else if (result.fault != WriteFault::None) {
            std::fprintf(stderr, "%s\n", ExplainWriteFault(result, options.port).c_str());
        }
        return ExitCodeFor(result.status);
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
        return EXIT_FILE_ERROR;
    }
}

}  // namespace zorvane::cli
