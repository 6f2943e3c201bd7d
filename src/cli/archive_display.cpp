#include "cli/archive_display.h"

#include <cstdio>

namespace zorvane::cli {

namespace {

// Without a terminal the status line goes to the log at most this often, and only when changed.
constexpr std::chrono::seconds LOG_EVERY{10};

std::string Counted(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// "1520 stored (2010/s), 3 again, 1 conflict, 0 rejected", the rate over the seconds given.
std::string CountsText(const ArchiveCounts& counts, double perSecond) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.0f/s", perSecond);
    return std::to_string(counts.stored) + " stored (" + rate + "), " +
           std::to_string(counts.again) + " again, " +
           Counted(counts.conflicts, "conflict", "conflicts") + ", " +
           std::to_string(counts.rejected) + " rejected";
}

}  // namespace

std::string ArchiveStatusLine(const ArchiveCounts& counts) {
    return CountsText(counts, counts.perSecond) + "; broker: " + counts.broker +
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
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::printf(
        "Archive stopped after %.0f s: %s\n", seconds,
        CountsText(last_, seconds > 0 ? static_cast<double>(last_.stored) / seconds : 0).c_str());
    std::fflush(stdout);
}

void ArchiveDisplay::Erase() {
    if (drawn_) {
        std::printf("\r\x1b[K");
        drawn_ = false;
    }
}

}  // namespace zorvane::cli
