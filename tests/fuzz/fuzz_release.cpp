// libFuzzer target: any bytes as a release file, as base64 and as a time. Nothing crashes; what is
// accepted has exactly one spelling (base64 and times write back to the text read), and a
// release whose format holds reads back the same from the document it writes.
#include <string>

#include "fuzz_check.h"
#include "release/base64.h"
#include "release/release_file.h"

using namespace zorvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);

    if (const auto decoded = DecodeBase64(text)) {
        Check(EncodeBase64(decoded->data(), decoded->size()) == text);
    }
    if (const auto seconds = ParseUtcSeconds(text)) {
        Check(FormatUtcSeconds(*seconds) == text);
    }

    // No keys: every rule but the signature.
    const ReleaseVerdict verdict = JudgeRelease(text, {{}, 0, std::nullopt});
    Check(verdict.broken.has_value() != verdict.reason.empty());
    Check(!verdict.key);
    if (!verdict.release) {
        Check(verdict.broken == ReleaseRule::Format);
        return 0;
    }
    const Release& release = *verdict.release;
    const ReleaseVerdict again = JudgeRelease(ReleaseDocument(release), {{}, 0, std::nullopt});
    Check(again.release.has_value());
    // The size is written as the data's own, so only a release refused for its digest may fare
    // otherwise once written again.
    Check(again.broken == verdict.broken || verdict.broken == ReleaseRule::Digest);
    Check(CanonicalRelease(*again.release) == CanonicalRelease(release));
    Check(again.release->signature == release.signature);
    return 0;
}
