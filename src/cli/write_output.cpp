/*
 * Reports the course of one write either as text for a person or as event lines for a parent
 * process. Callers see only WriteOutput, and the two factory functions at the end choose the form.
 * The text form finishes its progress display before it prints anything else, while the event form
 * keeps a start time from which it dates each block.
 */
#include "cli/write_output.h"

#include <chrono>

#include "multiwrite/writer_events.h"

namespace zorvane::cli {

namespace {

class Console final : public WriteOutput {
  public:
    explicit Console(ProgressStyle style) : progress_(style, stderr) {}

    void Plan(const ImagePlan& plan) override { progress_.Start(plan); }
    void Block(uint32_t blocks, const ImagePlan& plan) override { progress_.Block(blocks, plan); }
    void Status(WriteStatus status) override {
        // Ends the progress display first, so the status does not land in the middle of a bar on
        // the same terminal.
        progress_.Finish();
        std::printf("%s\n", StatusText(status));
        // A redirected stdout is usually buffered in full; without the flush a status could appear
        // long after the messages on stderr.
        std::fflush(stdout);
    }
    void Message(const std::string& text) override {
        progress_.Finish();
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    // Goes to stderr only, so stdout shows no status for a write that never reached one.
    void Stopped(const std::string& text) override { Message(text); }
    void Exit(int) override { progress_.Finish(); }

  private:
    Progress progress_;
};

class Events final : public WriteOutput {
  public:
    explicit Events(FILE* out) : out_(out) {}

    void Plan(const ImagePlan& plan) override {
        // Restarts the clock, so block times leave out whatever came before the plan: a block
        // acknowledged 1.25 s after it carries 1250.
        start_ = std::chrono::steady_clock::now();
        Send(PlanEvent{plan});
    }
    void Block(uint32_t blocks, const ImagePlan&) override {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        Send(BlockEvent{
            blocks, static_cast<uint64_t>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())});
    }
    void Status(WriteStatus status) override { Send(StatusEvent{status}); }
    void Message(const std::string& text) override { Send(MessageEvent{text}); }
    void Stopped(const std::string& text) override { Send(StoppedEvent{text}); }
    void Exit(int code) override { Send(ExitEvent{code}); }

  private:
    // One write per line, flushed at once: the parent shows each event as it happens.
    void Send(const WriterEvent& event) {
        const std::string line = FormatEvent(event) + "\n";
        std::fwrite(line.data(), 1, line.size(), out_);
        std::fflush(out_);
    }

    FILE* out_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

std::unique_ptr<WriteOutput> ConsoleOutput(ProgressStyle progress) {
    return std::make_unique<Console>(progress);
}

std::unique_ptr<WriteOutput> EventOutput(FILE* out) {
    return std::make_unique<Events>(out);
}

}  // namespace zorvane::cli
