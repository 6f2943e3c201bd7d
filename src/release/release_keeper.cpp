/*
 * Judges release documents against a set of keys and an optional pinned image digest, and holds
 * the last one accepted both in memory and in a file. LoadKept fills current_ from that file and
 * Offer measures each arriving document against current_, so LoadKept has to run first if the
 * sequence reached in an earlier run is to count. Both go through Judge, which lays the pin over
 * what JudgeRelease found.
 */
#include "release/release_keeper.h"

#include "text/durable_file.h"
#include "text/file_stream.h"
#include "text/system_error.h"

#include <cerrno>
#include <cstring>

namespace zorvane {

ReleaseKeeper::ReleaseKeeper(std::vector<ReleaseKey> keys, std::string kept, std::string pinned)
    : keys_(std::move(keys)), kept_(std::move(kept)), pinned_(std::move(pinned)) {}

ReleaseVerdict ReleaseKeeper::Judge(std::string_view text, UtcSeconds now,
                                    std::optional<uint64_t> after) const {
    ReleaseVerdict verdict = JudgeRelease(text, {keys_, now, after});
    // The pin is judged once the release is known to be what its signer made.
    const bool signedImage = !verdict.broken || verdict.broken == ReleaseRule::Expired ||
                             verdict.broken == ReleaseRule::Sequence;
    // The pin replaces an Expired or Sequence verdict. A kept release that is expired and also of
    // another image is thus Refused by LoadKept instead of becoming current.
    if (!pinned_.empty() && verdict.release && signedImage && verdict.release->sha256 != pinned_) {
        verdict.broken = ReleaseRule::Pinned;
        verdict.reason = "its image's SHA-256 " + verdict.release->sha256 +
                         " is not the released one (--sha256 " + pinned_ + ")";
    }
    return verdict;
}

ReleaseKeeper::Result ReleaseKeeper::LoadKept(UtcSeconds now) {
    Result result;
    std::string text;
    const int code = ReadFileText(kept_, text);
    // No file is the normal first start: the outcome stays None and current_ stays empty, so the
    // next Offer has no sequence to exceed.
    if (code == ENOENT) {
        return result;
    }
    if (code != 0) {
        result.outcome = Outcome::Refused;
        result.verdict.broken = ReleaseRule::Format;
        result.verdict.reason = kept_ + ": " + std::strerror(code);
        return result;
    }
    result.verdict = Judge(text, now, std::nullopt);
    if (!result.verdict.broken) {
        result.outcome = Outcome::Taken;
        current_ = result.verdict.release;
    } else if (result.verdict.broken == ReleaseRule::Expired) {
        result.outcome = Outcome::Expired;
        current_ = result.verdict.release;
    } else {
        result.outcome = Outcome::Refused;
    }
    return result;
}

ReleaseKeeper::Result ReleaseKeeper::Offer(std::string_view text, UtcSeconds now,
                                           const Ready& ready) {
    Result result;
    std::optional<uint64_t> after;
    if (current_) {
        after = current_->sequence;
    }
    result.verdict = Judge(text, now, after);
    const std::optional<Release>& offered = result.verdict.release;
    // Judged by the same rules as when it was taken, but for its time and its sequence.
    const bool again = result.verdict.broken == ReleaseRule::Sequence ||
                       result.verdict.broken == ReleaseRule::Expired;
    // A resent release always breaks a rule, since its sequence is equal and not greater. The
    // signature is compared apart because the canonical form leaves it out. With sequence 7
    // current, the same document again is Same, while another image under sequence 7 stays
    // Refused.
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
    uint32_t code = 0;
    // A failed write does not refuse the release: it only fills keepProblem, and the release still
    // becomes current below.
    if (!ReplaceFileDurably(kept_ + ".tmp", kept_, ReleaseDocument(*offered), code)) {
        result.keepProblem = kept_ + ": " + SystemErrorMessage(code) +
                             " (the release is taken, but a restart without the broker would "
                             "not find it)";
    }
    current_ = offered;
    result.outcome = Outcome::Taken;
    return result;
}

}  // namespace zorvane
