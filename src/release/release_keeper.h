#pragma once
// The release a station writes: the newest release taken from its topic, kept in a file (beside
// its report) so that a station started while the broker is away writes the release it had, and
// judged again whenever that file is read. Portable; the caller gives the time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/release_file.h"

namespace zorvane {

class ReleaseKeeper {
  public:
    // keys: the ones a release's signature must hold for (at least one). kept: the file the
    // release taken is kept in.
    ReleaseKeeper(std::vector<ReleaseKey> keys, std::string kept);

    enum class Outcome {
        Taken,    // the release is the current one now
        Same,     // the current release again (a broker gives the retained one at every connection)
        Refused,  // a rule broken (the verdict says which); the current release stays
        None,     // LoadKept: nothing kept yet
    };

    struct Result {
        Outcome outcome = Outcome::None;
        ReleaseVerdict verdict;
        std::string keepProblem;  // Taken, but the file could not be written: why
    };

    // At start: the kept release, judged by every rule but the sequence (nothing is older than
    // it yet). A file that cannot be read is Refused with why (format).
    Result LoadKept(UtcSeconds now);

    // A release that came on the topic: taken when it keeps every rule and its sequence is greater
    // than the current one's; kept durably (written whole, synced, renamed) before it is taken.
    Result Offer(std::string_view text, UtcSeconds now);

    // The release written now; none before one was taken.
    const std::optional<Release>& Current() const { return current_; }

  private:
    std::vector<ReleaseKey> keys_;
    std::string kept_;
    std::optional<Release> current_;
};

}  // namespace zorvane
