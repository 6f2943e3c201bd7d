#pragma once
// The release a station writes: the newest release taken from its topic, kept in a file (beside
// its report) so that a station started while the broker is away writes the release it had, and
// judged again whenever that file is read. Under it the floor (release_floor.h): the highest
// release taken, in a file of its own that only moves up and from the station's own records, so
// that no release at or below it is taken whatever became of the kept file. Portable; the caller
// gives the time.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "release/release_file.h"
#include "release/release_floor.h"

namespace zorvane {

class ReleaseKeeper {
  public:
    // keys: the ones a release's signature must hold for (at least one). kept: the file the
    // release taken is kept in; the floor is kept in kept + ".floor". pinned: the one image
    // SHA-256 taken (lower-case hex); empty: any.
    ReleaseKeeper(std::vector<ReleaseKey> keys, std::string kept, std::string pinned = {});

    enum class Outcome {
        Taken,    // the release is the current one now
        Same,     // the current release again (a broker gives the retained one at every connection)
        Refused,  // a rule broken (the verdict says which); the current release stays
        None,     // LoadKept: nothing kept yet
        Expired,  // LoadKept: the kept release's time is over; current, but not to be written
        Unready,  // Offer: every rule held, but the caller could not ready it; nothing changed
    };

    struct Result {
        Outcome outcome = Outcome::None;
        ReleaseVerdict verdict;
        std::string keepProblem;   // Taken, but a file could not be written: why
        std::string unready;       // Unready: why
        std::string floorProblem;  // the floor file could not be read: why (the rest still holds)
    };

    // What the caller makes of a release before it is taken (the image's copies for the bays):
    // why it cannot be used, or empty.
    using Ready = std::function<std::string(const Release&)>;

    // The floor raised to the highest release the records in the report file carry (none when
    // it does not exist yet); before LoadKept. Why they could not be read, or empty.
    std::string RaiseFloorFromRecords(const std::string& report);

    // At start: the floor file read, then the kept release judged by every rule, the floor
    // included. A file that cannot be read is Refused with why (format). One whose time is over
    // is Expired and still current, so that no older release is taken after it. A kept release
    // refused for any reason leaves the floor where it was; one whose signature holds raises it.
    Result LoadKept(UtcSeconds now);

    // A release that came on the topic: taken when it keeps every rule and the floor admits it;
    // the floor and then the release kept durably (each written whole, synced, renamed) before it
    // is taken. The current release again is Same, even once its time is over. ready, when given,
    // is asked once every rule held, before anything is kept. A release refused or unready changes
    // nothing.
    Result Offer(std::string_view text, UtcSeconds now, const Ready& ready = {});

    // The release written now; none before one was taken.
    const std::optional<Release>& Current() const { return current_; }

    const ReleaseFloor& Floor() const { return floor_; }

  private:
    // JudgeRelease, the pin, then the floor.
    ReleaseVerdict Judge(std::string_view text, UtcSeconds now) const;

    // The floor file's value into the floor, once; why not, or empty.
    std::string ReadFloor();

    // The floor raised to release, and the file written when it rose; why not, or empty.
    std::string KeepFloor(const Release& release);

    std::vector<ReleaseKey> keys_;
    std::string kept_;
    std::string floorFile_;
    std::string pinned_;
    std::optional<Release> current_;
    ReleaseFloor floor_;
    ReleaseFloor written_;  // what the floor file holds, as far as this keeper knows
    bool floorRead_ = false;
};

}  // namespace zorvane
