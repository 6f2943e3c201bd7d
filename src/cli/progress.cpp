/*
 * Shows how far a write has come, as a line per block or as one bar redrawn in place. Start sets
 * the clock that Block measures from, and Finish ends a bar's line if one was drawn.
 */
#include "cli/progress.h"

#include <algorithm>

namespace zorvane::cli {

std::string Progress::Describe(uint32_t blocksDone, const ImagePlan& plan, double seconds) {
    // The last block may be partly filled: 256 blocks of 256 bytes make 65536, shown as 65535 for
    // an image of that size.
    const uint32_t bytes = std::min(blocksDone * BLOCK_SIZE, plan.byteCount);
    char text[160];
    int n = std::snprintf(text, sizeof text, "block %u/%u  %u/%u bytes", blocksDone,
                          plan.blockCount, bytes, plan.byteCount);
    if (seconds > 0 && bytes > 0) {
        const double rate = bytes / seconds;
        // 3072 of 65535 bytes in 0.6 s is 5120 bytes/s, which leaves 12.2 s, shown as 0:12.
        const double left = (plan.byteCount - bytes) / rate;
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "  %.1f KB/s  %d:%02d left",
                      rate / 1024.0, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    }
    return text;
}

void Progress::Start(const ImagePlan&) {
    start_ = std::chrono::steady_clock::now();
}

void Progress::Block(uint32_t blocksDone, const ImagePlan& plan) {
    if (style_ == ProgressStyle::None) {
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::string text = Describe(blocksDone, plan, seconds);
    if (style_ == ProgressStyle::Lines) {
        std::fprintf(out_, "%s\n", text.c_str());
        return;
    }
    constexpr int WIDTH = 30;
    const int filled = plan.blockCount ? static_cast<int>(WIDTH * blocksDone / plan.blockCount) : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(WIDTH, '.');
    // \x1b[K erases what a longer earlier text left behind.
    std::fprintf(out_, "\r[%s] %s\x1b[K", bar.c_str(), text.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::Finish() {
    if (drawn_) {
        std::fprintf(out_, "\n");
        drawn_ = false;
    }
}

}  // namespace zorvane::cli
