/*
 * Prints a station's events and, when live_ is set, keeps a block of bay lines and a count line
 * below them. Each event erases the block, prints its own line in that place and draws the block
 * again from last_. Refresh replaces last_, turns changes in the broker's status into notices and
 * redraws. Draw and Erase share drawn_, the number of lines to go back over, so the cursor must
 * stay just below the block between calls.
 */
#include "cli/station_display.h"

#include <algorithm>
#include <chrono>

#include "records/write_record.h"

namespace zorvane::cli {

namespace {

// "08:14:03", UTC as the records have it.
std::string ClockTime(std::chrono::system_clock::time_point time) {
    // Counts on ten characters of date and one separator before the time.
    return UtcTimestamp(time).substr(11, 8) + " UTC";
}

std::string Duration(std::chrono::system_clock::time_point since) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - since)
            .count();
    char text[32];
    // Hours are not wrapped into days: 3725 seconds give "1:02:05" and 90000 give "25:00:00".
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

size_t NameWidth(const StationState& state) {
    // Starts at the length of the heading "BAY", so Summary's columns line up with shorter names
    // or no bays.
    size_t width = 3;
    for (const BayStatus& bay : state.bays) {
        width = std::max(width, bay.name.size());
    }
    return width;
}

// "MQTT: connected", "MQTT: refused: not authorised, 3 records waiting".
std::string BrokerLine(const BrokerStatus& mqtt) {
    std::string line = "MQTT: " + mqtt.state;
    if (mqtt.waiting > 0) {
        line += ", " + std::to_string(mqtt.waiting) +
                (mqtt.waiting == 1 ? " record waiting" : " records waiting");
    }
    return line;
}

}  // namespace

void StationDisplay::BayEvent(const BayStatus& bay, const std::string& text) {
    Erase();
    std::printf("%s: %s\n", bay.name.c_str(), text.c_str());
    std::fflush(stdout);
    if (live_) {
        // Draws the state of the last Refresh, not bay, so the block shows this change only after
        // the next Refresh.
        Draw(last_);
    }
}

void StationDisplay::Notice(const std::string& text) {
    Erase();
    // The erasing codes wait in stdout's buffer; they must go out before stderr is written, or
    // they could wipe the notice itself.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (live_) {
        Draw(last_);
    }
}

void StationDisplay::Refresh(const StationState& state) {
    const std::optional<BrokerStatus> before = last_.mqtt;
    // Stored before the notices below, since each of them redraws from last_; the old broker
    // status is copied first to compare with.
    last_ = state;
    // The link to the broker is news when it changes, and so is every record that has to wait
    // for it; not every record it takes.
    if (state.mqtt &&
        (!before || before->state != state.mqtt->state ||
         (state.mqtt->waiting > before->waiting && state.mqtt->state != "connected"))) {
        // While the link is down, a queue going from 2 to 3 is printed and one going from 3 to 2
        // is not.
        Notice(BrokerLine(*state.mqtt));
    }
    // A problem that clears prints nothing, but the same text coming back later is printed again,
    // as the status before it was empty.
    if (state.mqtt && !state.mqtt->problem.empty() &&
        (!before || before->problem != state.mqtt->problem)) {
        Notice("MQTT: " + state.mqtt->problem);
    }
    // Compares a running count, with 0 before the first status; several records set aside between
    // two refreshes give one notice.
    if (state.mqtt && state.mqtt->setAside > (before ? before->setAside : 0)) {
        Notice("MQTT: " + state.mqtt->setAsideNote);
    }
    if (state.mqtt && !state.mqtt->shared.empty() &&
        (!before || before->shared != state.mqtt->shared)) {
        Notice("MQTT: " + state.mqtt->shared);
    }
    if (live_) {
        Erase();
        Draw(state);
    }
}

void StationDisplay::Erase() {
    // The codes move up drawn_ lines and clear to the end of the screen. Zero must be skipped,
    // because terminals take a move of 0 as 1. Flushing is left to the callers.
    if (drawn_ > 0) {
        std::printf("\x1b[%zuA\x1b[J", drawn_);
        drawn_ = 0;
    }
}

void StationDisplay::Draw(const StationState& state) {
    const int w = static_cast<int>(NameWidth(state));
    for (const BayStatus& bay : state.bays) {
        std::string progress;
        // A total of 0 would divide by zero below; such a bay shows its status text instead.
        if (bay.state == BayState::Writing && bay.blocks > 0) {
            const size_t width = 20;
            // Multiplies before dividing, in 64 bits: block 3 of 8 gives 60 / 8 = 7 marks. The cap
            // keeps the replace inside the bar if block exceeds blocks.
            const size_t filled =
                std::min<size_t>(width, width * static_cast<uint64_t>(bay.block) / bay.blocks);
            std::string bar(width, ' ');
            bar.replace(0, filled, filled, '#');
            progress =
                "[" + bar + "] " + std::to_string(bay.block) + "/" + std::to_string(bay.blocks);
        } else if (bay.state == BayState::Settling) {
            progress = "board found";
        } else if (bay.state == BayState::Scan) {
            progress = "SCAN LABEL";
        } else if (!bay.status.empty()) {
            progress = bay.status + " (" + ClockTime(bay.since) + ")";
        }
        if (!bay.unit.empty() && bay.state != BayState::Waiting) {
            progress += "  unit " + bay.unit;
        }
        std::printf("%-*s  %-8s %s\x1b[K\n", w, bay.name.c_str(), BayStateName(bay.state),
                    progress.c_str());
    }
    std::string labels;
    for (const std::string& label : state.labels) {
        labels += " " + label;
    }
    std::string release;
    if (state.release) {
        release = state.release->name.empty() ? "  WAITING FOR A RELEASE ON " + state.release->topic
                                              : "  release " + state.release->name + " since " +
                                                    ClockTime(state.release->since);
    }
    // The temporary strings behind these c_str() calls live until the whole printf expression
    // ends, so their pointers stay valid for it.
    std::printf("passed %u  failed %u  since %s%s%s%s%s%s\x1b[K\n", state.passed, state.failed,
                ClockTime(state.started).c_str(), release.c_str(),
                labels.empty() ? "" : ("  labels waiting:" + labels).c_str(),
                state.stopping ? "  STOPPING: new boards are not written" : "",
                state.mqtt ? ("  " + BrokerLine(*state.mqtt)).c_str() : "",
                state.scanner && !state.scanner->connected
                    ? ("  SCANNER " + state.scanner->port + " NOT CONNECTED").c_str()
                    : "");
    std::fflush(stdout);
    // Must match the lines printed above, one per bay and the counts: 3 bays make 4. A line added
    // there without changing this would leave remains on screen.
    drawn_ = state.bays.size() + 1;
}

void StationDisplay::Summary(const StationState& state) {
    // The live block gives way to the table and is not drawn again here.
    Erase();
    const int w = static_cast<int>(NameWidth(state));
    std::printf("%-*s  %6s  %6s  %s\n", w, "BAY", "PASSED", "FAILED", "LAST");
    for (const BayStatus& bay : state.bays) {
        std::printf("%-*s  %6u  %6u  %s\n", w, bay.name.c_str(), bay.passed, bay.failed,
                    bay.status.empty() ? "-" : bay.status.c_str());
    }
    std::printf("passed %u, failed %u in %s since %s\n", state.passed, state.failed,
                Duration(state.started).c_str(), ClockTime(state.started).c_str());
    std::fflush(stdout);
}

}  // namespace zorvane::cli
