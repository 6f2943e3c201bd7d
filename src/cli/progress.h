#pragma once
// Progress of one write on stderr: a bar redrawn in place on a terminal, plain lines otherwise.

#include <chrono>
#include <cstdio>
#include <string>

#include "image/image.h"

namespace zorvane::cli {

enum class ProgressStyle { None, Bar, Lines };

class Progress {
  public:
    Progress(ProgressStyle style, FILE* out) : style_(style), out_(out) {}

    void Start(const ImagePlan& plan);
    void Block(uint32_t blocksDone, const ImagePlan& plan);
    // Ends the bar's line so that later output starts on a fresh one.
    void Finish();

    // "block 12/256  3072/65535 bytes  5.1 KB/s  0:11 left" (no bar, no newline).
    static std::string Describe(uint32_t blocksDone, const ImagePlan& plan, double seconds);

  private:
    ProgressStyle style_;
    FILE* out_;
    std::chrono::steady_clock::time_point start_;
    bool drawn_ = false;
};

}  // namespace zorvane::cli
