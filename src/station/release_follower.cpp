/*
 * Turns releases into the image the boards get. Each release is judged by keeper_ and, if it may
 * be used, built by Make; it then ends in Switch, which hands the image to BoardImage, or in
 * Refuse, which leaves the image in use alone. LoadKept must run before Follow, because it creates
 * the state's release entry that Switch, Refuse and StopExpired write through. Follow then runs
 * between two boards: it empties the inbox first and looks at the current release's end last.
 */
#include "station/release_follower.h"

#include <utility>

#include "release/release_keys.h"

namespace zorvane {

// All but released are held by reference, so they must outlive the follower; released goes to the
// keeper alone.
ReleaseFollower::ReleaseFollower(const StationReleases& releases, const std::string& released,
                                 BoardImage& image, const UnitValues& values, StationStatus& status,
                                 ReleaseNews& news)
    : releases_(releases),
      keeper_(releases.keys, releases.kept, released),
      image_(image),
      values_(values),
      status_(status),
      news_(news) {}

void ReleaseFollower::LoadKept() {
    const std::string& topic = releases_.topic;
    // Comes first: the refusals and the switch further down dereference state.release, which is
    // empty until this emplace.
    status_.Update([&](StationState& state) {
        state.release.emplace();
        state.release->topic = topic;
    });
    // The report witnesses the releases taken, whatever became of the kept file since.
    if (const std::string problem = keeper_.RaiseFloorFromRecords(releases_.report);
        !problem.empty()) {
        news_.Say(problem);
    }
    const ReleaseKeeper::Result kept = keeper_.LoadKept(UtcNow());
    if (!kept.floorProblem.empty()) {
        news_.Say(kept.floorProblem);
    }
    if (kept.outcome == ReleaseKeeper::Outcome::Refused) {
        Refuse("The kept release " + releases_.kept + " is refused (" +
               ReleaseRuleName(*kept.verdict.broken) + "): " + kept.verdict.reason + ".");
    } else if (kept.outcome == ReleaseKeeper::Outcome::Expired) {
        // Expired relies on the keeper still holding the release, with an end set: both are
        // dereferenced for the text.
        const Release& current = *keeper_.Current();
        Refuse("The kept release " + current.name + " expired at " +
               FormatUtcSeconds(*current.validUntil) + ExpiredWaiting());
    } else if (kept.outcome == ReleaseKeeper::Outcome::Taken) {
        std::shared_ptr<const LoadedImage> made;
        // Tells two failures of Make apart: filled when a unit field has no source, empty when the
        // image itself could not be made.
        std::string missing;
        const std::string why = Make(*keeper_.Current(), made, missing);
        if (why.empty()) {
            Switch(std::move(made), "kept from before");
        } else if (!missing.empty()) {
            Refuse("The kept release " + keeper_.Current()->name +
                   " is refused (fields): " + missing + ".");
        } else {
            Refuse("The kept release " + keeper_.Current()->name + " is not written: " + why);
        }
    }
    // Reached after every outcome, so a refused, expired or unmakeable kept release ends in the
    // same waiting message as having none.
    if (!image_.Current()) {
        news_.Say("Waiting for a release on " + topic +
                  ": no board is written until one is taken.");
    }
}

void ReleaseFollower::Follow() {
    for (const size_t size : releases_.inbox->TakeOversize()) {
        Refuse("A message of " + std::to_string(size) + " bytes on " + releases_.topic +
               " is refused unread: a release is at most " +
               std::to_string(RELEASE_DOCUMENT_LIMIT) + " bytes; the station keeps writing " +
               (image_.Current() ? image_.Current()->name : std::string("nothing")) + ".");
    }
    for (const std::string& text : releases_.inbox->Take()) {
        // Read anew for each text, since the one before may have switched the image: with A then B
        // in the inbox, A taken and B refused, B's message says the station keeps writing A.
        const std::string writing = image_.Current() ? image_.Current()->name : "nothing";
        if (text.empty()) {
            // A retained message cleared at the broker: no release offered, nothing to judge.
            news_.Say("The release topic " + releases_.topic +
                      " was cleared; the station keeps writing " + writing + ".");
            continue;
        }
        std::shared_ptr<const LoadedImage> made;
        std::string missing;
        // The image is made inside Offer, through the callback, so a release that cannot be made
        // comes back as Unready rather than Taken. made and missing belong to this one text, so
        // nothing is left over from the text before.
        const ReleaseKeeper::Result result = keeper_.Offer(
            text, UtcNow(), [&](const Release& release) { return Make(release, made, missing); });
        const std::string keeps = "; the station keeps writing " + writing + ".";
        if (result.outcome == ReleaseKeeper::Outcome::Refused) {
            // A refusal may carry no release, and then no name: "Release R7 refused (" becomes
            // "Release refused (".
            const std::optional<Release>& offered = result.verdict.release;
            Refuse("Release " + (offered ? offered->name + " " : std::string()) + "refused (" +
                   ReleaseRuleName(*result.verdict.broken) + "): " + result.verdict.reason + keeps);
        } else if (result.outcome == ReleaseKeeper::Outcome::Unready && !missing.empty()) {
            Refuse("Release " + result.verdict.release->name + " refused (fields): " + missing +
                   keeps);
        } else if (result.outcome == ReleaseKeeper::Outcome::Unready) {
            std::string why = result.unready;
            if (why.back() == '.') {
                why.pop_back();  // the sentence goes on
            }
            Refuse("Release " + result.verdict.release->name + " is not written: " + why + keeps);
        } else if (result.outcome == ReleaseKeeper::Outcome::Taken) {
            // Neither problem undoes the taking: they are said, and the switch follows all the
            // same.
            if (!result.floorProblem.empty()) {
                news_.Say(result.floorProblem);
            }
            if (!result.keepProblem.empty()) {
                news_.Say(result.keepProblem);
            }
            Switch(std::move(made), "taken from " + releases_.topic);
        }
    }
    // Looked at after the offers, so a newer release taken in this call replaces one that has just
    // run out before it is reported as expired. The end is exclusive: at validUntil itself the
    // release is already over. One without an end is never stopped here.
    const std::shared_ptr<const LoadedImage>& current = image_.Current();
    if (current && current->validUntil && UtcNow() >= *current->validUntil) {
        StopExpired();
    }
}

std::string ReleaseFollower::Make(const Release& release, std::shared_ptr<const LoadedImage>& made,
                                  std::string& missing) {
    // Set on each call, to empty when every field has a source; otherwise made is left untouched
    // and no image is built.
    missing = values_.Missing(release.unitFields);
    return missing.empty() ? image_.Make(release, made) : missing;
}

std::string ReleaseFollower::WaitingText() const {
    return "waiting for a release on " + releases_.topic;
}

// The release's time is over: the writes in progress finish with it, no board is started with it
// again; the station waits for a newer release as at a start without one.
void ReleaseFollower::StopExpired() {
    const LoadedImage& current = *image_.Current();
    // Built before Clear, which lets go of the image that current refers to. With no image left,
    // the next Follow does not report the expiry again.
    const std::string text = "Release " + current.name + " expired at " +
                             FormatUtcSeconds(*current.validUntil) + ExpiredWaiting();
    image_.Clear([](StationState& state) {
        state.release->name.clear();
        state.release->sequence = 0;
        state.release->sha256.clear();
    });
    Refuse(text);
}

std::string ReleaseFollower::ExpiredWaiting() const {
    // Starts with the colon because it is put straight after the time: "Release R7 expired at
    // TIME: no board is written with it; waiting for a release on TOPIC."
    return ": no board is written with it; " + WaitingText() + ".";
}

// The release made becomes the image of every board started from now on.
void ReleaseFollower::Switch(std::shared_ptr<const LoadedImage> made, const std::string& how) {
    // A copy, since made is moved away on the next line while the state and the news still need
    // these values. made must hold a release.
    const RecordRelease release = *made->release;
    image_.Use(std::move(made));
    const auto now = std::chrono::system_clock::now();
    // The refused text and its time are not touched, so the last refusal stays in the state beside
    // the release now in use.
    status_.Update([&](StationState& state) {
        state.release->name = release.name;
        state.release->sequence = release.sequence;
        state.release->sha256 = release.sha256;
        state.release->since = now;
    });
    news_.Say("Release " + release.name + " (sequence " + std::to_string(release.sequence) + ", " +
              how + "): every board started from now on gets it.");
}

// On the console, the event lines, the state and the board's banner.
void ReleaseFollower::Refuse(const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    // Only the latest refusal stays in the state; when one Follow refuses several, each still gets
    // its own alert.
    status_.Update([&](StationState& state) {
        state.release->refused = text;
        state.release->refusedTime = now;
    });
    news_.Alert(text);
}

}  // namespace zorvane
