#include "cli/archive_display.h"

#include <cstdio>

namespace zorvane::cli {

namespace {

// Without a terminal the status line goes to the log at most this often, and only when changed.
constexpr std::chrono::seconds LOG_EVERY{10};

std::string Counted(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string ArchiveStatusLine(const ArchiveCounts& counts) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f/s", counts.perSecond);
    return std::to_string(counts.stored) + " stored (" + rate + "), " +
           std::to_string(counts.again) + " again, " +
           Counted(counts.conflicts, "conflict", "conflicts") + ", " +
           std::to_string(counts.rejected) + " rejected; broker: " + counts.broker +
           "; database: " + counts.database;
}

void ArchiveDisplay::Notice(const std::string& text) {
    Erase();
    std::printf("%s\n", text.c_str());
    if (live_) {
        std::printf("%s", ArchiveStatusLine(last_).c_str());
        drawn_ = true;
    }
    std::fflush(stdout);
}

void ArchiveDisplay::Refresh(const ArchiveCounts& counts) {
    last_ = counts;
    state_.Set(counts);
    const std::string line = ArchiveStatusLine(counts);
    if (live_) {
        Erase();
        std::printf("%s", line.c_str());
        drawn_ = true;
        std::fflush(stdout);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The rate changes at every refresh; the log wants the counts when they have moved.
    ArchiveCounts still = counts;
    still.perSecond = 0;
    const std::string key = ArchiveStatusLine(still);
    if (key != printed_ && now - printedAt_ >= LOG_EVERY) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        printed_ = key;
        printedAt_ = now;
    }
}

void ArchiveDisplay::Summary() {
    Erase();
    std::printf("Archive stopped: %s\n", ArchiveStatusLine(last_).c_str());
    std::fflush(stdout);
}

void ArchiveDisplay::Erase() {
    if (drawn_) {
        std::printf("\r\x1b[K");
        drawn_ = false;
    }
}

}  // namespace zorvane::cli
