#pragma once
// Where the news of one write goes: to a person (status texts on stdout, progress and explanations
// on stderr), or as events to the production line's parent.

#include <cstdio>
#include <memory>
#include <string>

#include "cli/progress.h"
#include "image/image.h"
#include "writer/writer.h"

namespace zorvane::cli {

class WriteOutput {
  public:
    virtual ~WriteOutput() = default;
    virtual void Plan(const ImagePlan& plan) = 0;
    // blocks counts the acknowledged blocks from 1.
    virtual void Block(uint32_t blocks, const ImagePlan& plan) = 0;
    virtual void Status(WriteStatus status) = 0;
    // Why something went wrong and what to do, one line or several, no trailing newline.
    virtual void Message(const std::string& text) = 0;
    // Why the write ended before it had a status (the image could not be read, say): for the
    // operator as a message, and in place of a status for the production record.
    virtual void Stopped(const std::string& text) = 0;
    // The last call: the write's exit code.
    virtual void Exit(int code) = 0;
};

// For a person: every status text on stdout, the final one last; progress in the given style and
// messages on stderr.
std::unique_ptr<WriteOutput> ConsoleOutput(ProgressStyle progress);

// For the production line's parent: one writer event per line on out.
std::unique_ptr<WriteOutput> EventOutput(FILE* out);

}  // namespace zorvane::cli
