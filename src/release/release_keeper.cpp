#include "release/release_keeper.h"

#include "records/recorded_release.h"
#include "text/durable_file.h"
#include "text/file_kind.h"
#include "text/file_stream.h"
#include "text/system_error.h"

#include <cerrno>
#include <cstring>

namespace zorvane {

ReleaseKeeper::ReleaseKeeper(std::vector<ReleaseKey> keys, std::string kept, std::string pinned)
    : keys_(std::move(keys)),
      kept_(std::move(kept)),
      floorFile_(kept_ + ".floor"),
      pinned_(std::move(pinned)) {}

ReleaseVerdict ReleaseKeeper::Judge(std::string_view text, UtcSeconds now) const {
    ReleaseVerdict verdict = JudgeRelease(text, {keys_, now, std::nullopt});
    // The pin is judged once the release is known to be what its signer made.
    const bool signedImage = !verdict.broken || verdict.broken == ReleaseRule::Future ||
                             verdict.broken == ReleaseRule::Expired;
    if (!pinned_.empty() && verdict.release && signedImage && verdict.release->sha256 != pinned_) {
        verdict.broken = ReleaseRule::Pinned;
        verdict.reason = "its image's SHA-256 " + verdict.release->sha256 +
                         " is not the released one (--sha256 " + pinned_ + ")";
    }
    // The sequence, the last rule, against the floor rather than the current release alone.
    if (!verdict.broken && !floor_.Admits(*verdict.release)) {
        verdict.broken = ReleaseRule::Sequence;
        verdict.reason = floor_.Refusal(*verdict.release);
    }
    return verdict;
}

std::string ReleaseKeeper::ReadFloor() {
    if (floorRead_) {
        return {};
    }
    floorRead_ = true;
    std::optional<ReleaseFloor> kept;
    std::string error;
    if (!ReadReleaseFloor(floorFile_, kept, error)) {
        return error + " (the floor is taken from the kept release and the records alone)";
    }
    if (kept) {
        floor_.Raise(*kept);
        written_ = *kept;
    }
    return {};
}

std::string ReleaseKeeper::KeepFloor(const Release& release) {
    floor_.Raise(ReleaseFloor::Of(release));
    if (floor_.sequence <= written_.sequence && floor_.name == written_.name &&
        floor_.sha256 == written_.sha256) {
        return {};
    }
    std::string error;
    if (!WriteReleaseFloor(floorFile_, floor_, error)) {
        return error;
    }
    written_ = floor_;
    return {};
}

std::string ReleaseKeeper::RaiseFloorFromRecords(const std::string& report) {
    std::optional<RecordRelease> recorded;
    std::string error;
    if (!HighestRecordedRelease(report, recorded, error)) {
        return error + " (the releases its records carry are not known)";
    }
    if (recorded) {
        floor_.Raise({recorded->sequence, recorded->name, recorded->sha256});
    }
    return {};
}

ReleaseKeeper::Result ReleaseKeeper::LoadKept(UtcSeconds now) {
    Result result;
    result.floorProblem = ReadFloor();
    std::string text;
    const auto unreadable = [&](const std::string& why) {
        result.outcome = Outcome::Refused;
        result.verdict.broken = ReleaseRule::Format;
        result.verdict.reason = why;
        return result;
    };
    if (const std::optional<std::string> problem = NotARegularFile(kept_)) {
        return unreadable(*problem);
    }
    const int code = ReadFileText(kept_, text);
    if (code == ENOENT) {
        return result;
    }
    if (code != 0) {
        return unreadable(kept_ + ": " + std::strerror(code));
    }
    result.verdict = Judge(text, now);
    if (!result.verdict.broken) {
        result.outcome = Outcome::Taken;
        current_ = result.verdict.release;
    } else if (result.verdict.broken == ReleaseRule::Expired) {
        result.outcome = Outcome::Expired;
        current_ = result.verdict.release;
    } else {
        result.outcome = Outcome::Refused;
    }
    // It was taken once: a signature that holds makes its sequence a witness of the floor (a
    // station that kept it before the floor had a file of its own). The key is named only once
    // the signature holds; what is judged after it (image, times, pin) leaves it named.
    if (result.verdict.key) {
        const std::string problem = KeepFloor(*result.verdict.release);
        if (!problem.empty() && result.floorProblem.empty()) {
            result.floorProblem = problem;
        }
    }
    return result;
}

ReleaseKeeper::Result ReleaseKeeper::Offer(std::string_view text, UtcSeconds now,
                                           const Ready& ready) {
    Result result;
    result.floorProblem = ReadFloor();
    result.verdict = Judge(text, now);
    const std::optional<Release>& offered = result.verdict.release;
    // Judged by the same rules as when it was taken, but for its time and its sequence.
    const bool again = !result.verdict.broken || result.verdict.broken == ReleaseRule::Sequence ||
                       result.verdict.broken == ReleaseRule::Future ||
                       result.verdict.broken == ReleaseRule::Expired;
    if (again && current_ && offered && CanonicalRelease(*offered) == CanonicalRelease(*current_) &&
        offered->signature == current_->signature) {
        result.outcome = Outcome::Same;
        result.verdict.broken.reset();
        result.verdict.reason.clear();
        return result;
    }
    if (result.verdict.broken) {
        result.outcome = Outcome::Refused;
        return result;
    }
    if (ready) {
        result.unready = ready(*offered);
        if (!result.unready.empty()) {
            result.outcome = Outcome::Unready;
            return result;
        }
    }
    // The floor first: a release kept without it could be replaced by an older one.
    if (const std::string problem = KeepFloor(*offered); !problem.empty()) {
        result.keepProblem = problem +
                             " (the release is taken; the station's records still "
                             "witness it once a board is written)";
    }
    uint32_t code = 0;
    if (!ReplaceFileDurably(kept_ + ".tmp", kept_, ReleaseDocument(*offered), code)) {
        result.keepProblem += (result.keepProblem.empty() ? "" : "; ") + kept_ + ": " +
                              SystemErrorMessage(code) +
                              " (the release is taken, but a restart without the broker would "
                              "not find it)";
    }
    current_ = offered;
    result.outcome = Outcome::Taken;
    return result;
}

}  // namespace zorvane
