#include "release/release_keeper.h"

#include "text/durable_file.h"
#include "text/file_stream.h"
#include "text/system_error.h"

#include <cerrno>
#include <cstring>

namespace zorvane {

ReleaseKeeper::ReleaseKeeper(std::vector<ReleaseKey> keys, std::string kept)
    : keys_(std::move(keys)), kept_(std::move(kept)) {}

ReleaseKeeper::Result ReleaseKeeper::LoadKept(UtcSeconds now) {
    Result result;
    std::string text;
    const int code = ReadFileText(kept_, text);
    if (code == ENOENT) {
        return result;
    }
    if (code != 0) {
        result.outcome = Outcome::Refused;
        result.verdict.broken = ReleaseRule::Format;
        result.verdict.reason = kept_ + ": " + std::strerror(code);
        return result;
    }
    result.verdict = JudgeRelease(text, {keys_, now, std::nullopt});
    result.outcome = result.verdict.broken ? Outcome::Refused : Outcome::Taken;
    if (!result.verdict.broken) {
        current_ = result.verdict.release;
    }
    return result;
}

ReleaseKeeper::Result ReleaseKeeper::Offer(std::string_view text, UtcSeconds now) {
    Result result;
    std::optional<uint64_t> after;
    if (current_) {
        after = current_->sequence;
    }
    result.verdict = JudgeRelease(text, {keys_, now, after});
    const std::optional<Release>& offered = result.verdict.release;
    if (result.verdict.broken == ReleaseRule::Sequence && current_ && offered &&
        CanonicalRelease(*offered) == CanonicalRelease(*current_) &&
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
    uint32_t code = 0;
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
