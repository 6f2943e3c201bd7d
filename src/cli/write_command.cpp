#include "cli/write_command.h"

#include <cstdio>

#include "cli/exit_codes.h"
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
        return zorvane::OpenPort(options_.port, readTimeoutMs, &failure_);
    }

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
    try {
        const WriteStatus status = OnWrite(frontEnd);
        progress.Finish();
        return ExitCodeFor(status);
    } catch (const CFileException& e) {
        std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
        return EXIT_FILE_ERROR;
    }
}

}  // namespace zorvane::cli
