#include "cli/write_command.h"

#include <cstdio>

#include "cli/exit_codes.h"
#include "cli/platform.h"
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
        const WriteStatus status = OnWrite(frontEnd);
        progress.Finish();
        if (status == WriteStatus::CannotOpenPort) {
            std::fprintf(stderr, "%s\n",
                         ExplainPortFailure(options.port, frontEnd.failure()).c_str());
        }
        return ExitCodeFor(status);
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
        return EXIT_FILE_ERROR;
    }
}

}  // namespace zorvane::cli
