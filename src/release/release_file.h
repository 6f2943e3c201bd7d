#pragma once
// A signed release: one JSON document holding an image, its name and sequence, when it was signed
// and until when it is valid, and an Ed25519 signature over all of that in one canonical form
// (CanonicalRelease; the README states it for other tools). Portable: the crypto is behind
// ed25519.h, the clock is the caller's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"
#include "image/unit_fields.h"
#include "release/ed25519.h"
#include "release/utc_time.h"

namespace zorvane {

constexpr const char* RELEASE_FORMAT = "zorvane-release/1";
constexpr size_t RELEASE_NAME_LIMIT = 64;
// The largest integer that every JSON reader keeps exactly (2^53 - 1).
constexpr uint64_t RELEASE_SEQUENCE_LIMIT = 9007199254740991ULL;
// The most bytes a release document may have: a 64 KiB image in base64 (87,384 bytes) and its
// fields, with room for fields that a later version adds. A larger text is refused unread.
constexpr size_t RELEASE_DOCUMENT_LIMIT = 128 * 1024;
// How far the signing time may be ahead of the clock judging it: the clocks of the PC that signs
// and of the one that judges may differ by this much. A release signed further ahead comes from a
// clock that is wrong, and its default sequence (the signing time) would hold back every later one.
constexpr UtcSeconds RELEASE_CLOCK_SKEW = 3600;

struct Release {
    std::string name;
    uint64_t sequence = 0;
    UtcSeconds signedAt = 0;
    std::optional<UtcSeconds> validUntil;  // none: no end
    ImageKind kind = ImageKind::Program;
    std::vector<uint8_t> image;
    std::string sha256;  // as the document states it: 64 lower-case hex digits
    Ed25519Signature signature{};
    // Where each unit's own value goes; signed with the rest. None: the form releases always had.
    std::vector<UnitField> unitFields;
};

// A name is 1 to 64 printable ASCII characters (space to '~'), without '"' or '\' and without a
// space at either end: it needs no escape in JSON and reads the same on every console. False
// with why.
bool CheckReleaseName(const std::string& name, std::string& error);

// The bytes that are signed: UTF-8, no whitespace, the keys in this order:
// {"format":"zorvane-release/1","name":N,"sequence":S,"signedAt":T,"validUntil":V,
//  "image":{"kind":K,"size":Z,"sha256":H,"data":D}}
// S and Z in decimal, V a time or null, D the image in base64; no string holds a character that
// JSON escapes. A release with unit fields has one more key after "image", in declaration order:
// "unitFields":[{"name":N,"offset":O,"length":L,"format":F},...] (O and L in decimal).
std::string CanonicalRelease(const Release& release);

// The release file: the canonical form with "signature" (base64 of the 64 bytes) added as the
// last key, and a newline.
std::string ReleaseDocument(const Release& release);

// The release of image (the bytes an image file gave), signed with key. False with why when the
// image check refuses the image, the name is not one, the sequence is 0 or too large, or the
// validity ends before the signing time, or a unit field breaks a rule of CheckUnitFields.
bool MakeRelease(const std::vector<uint8_t>& image, const std::string& name, uint64_t sequence,
                 UtcSeconds signedAt, std::optional<UtcSeconds> validUntil,
                 const Ed25519PrivateKey& key, Release& release, std::string& error,
                 const std::vector<UnitField>& unitFields = {});

// The rules a release is judged by, in the order they are applied; the first broken one is told.
enum class ReleaseRule {
    Format,     // not one release document: JSON, fields, types, names, times, size, anything
                // after it (a NUL, a second document), a validity that ends before the signing
    Digest,     // the image's size or SHA-256 is not what the release states
    Signature,  // the signature holds for none of the keys
    Image,      // the image check refuses the image, its kind is not the one stated, or a unit
                // field does not lie where a field may
    Pinned,     // (a station's own) its image is not the one the station is pinned to (--sha256)
    Future,     // its signing time is more than RELEASE_CLOCK_SKEW ahead of now
    Expired,    // its validity is over
    Sequence,   // its sequence is not greater than the one already taken
};

// "format", "digest", "image", "signature", "pinned", "future", "expired", "sequence".
const char* ReleaseRuleName(ReleaseRule rule);

struct ReleaseKey {
    std::string name;  // for messages: the file it came from
    Ed25519PublicKey key{};
};

struct ReleaseRules {
    std::vector<ReleaseKey> keys;  // none: the signature is not checked
    UtcSeconds now = 0;
    std::optional<uint64_t> after;  // a sequence the release's must be greater than
};

struct ReleaseVerdict {
    std::optional<ReleaseRule> broken;  // none: the release is taken
    std::string reason;                 // why, when broken
    std::optional<Release> release;     // once the format held
    std::optional<size_t> key;          // the key the signature holds for
};

ReleaseVerdict JudgeRelease(std::string_view text, const ReleaseRules& rules);

// "1a2b3c4d5e6f7a8b": the first 8 bytes of the SHA-256 of the raw public key, in hex, to tell
// keys apart in messages.
std::string KeyFingerprint(const Ed25519PublicKey& key);

}  // namespace zorvane
