/*
 * Builds signed release documents and judges received ones. MakeRelease checks its inputs, fills a
 * Release and signs the text from CanonicalRelease; ReleaseDocument adds the signature to the same
 * fields. JudgeRelease goes the other way: ParseDocument turns the text into a Release, then the
 * digest, signature, image, time and sequence are checked in that order, and the first failure
 * ends the judging. The signature is verified over text rebuilt from the parsed Release, not over
 * the received bytes, so spacing and key order in the file do not matter.
 */
#include "release/release_file.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "records/sha256.h"
#include "release/base64.h"

namespace zorvane {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

OrderedJson SignedFields(const Release& release) {
    // ordered_json keeps keys as they are inserted, while plain json sorts them by name. The
    // signature covers this order, so a key moved, renamed or added here changes the signed bytes
    // and breaks the signatures of existing releases. A release without an end still has its
    // validUntil key, with null.
    OrderedJson fields = {
        {"format", RELEASE_FORMAT},
        {"name", release.name},
        {"sequence", release.sequence},
        {"signedAt", FormatUtcSeconds(release.signedAt)},
        {"validUntil",
         release.validUntil ? OrderedJson(FormatUtcSeconds(*release.validUntil)) : OrderedJson()},
        {"image",
         {{"kind", ImageKindName(release.kind)},
          {"size", release.image.size()},
          {"sha256", release.sha256},
          {"data", EncodeBase64(release.image.data(), release.image.size())}}},
    };
    // Only when there are fields: every release made without them keeps its signed bytes.
    if (!release.unitFields.empty()) {
        OrderedJson list = OrderedJson::array();
        for (const UnitField& field : release.unitFields) {
            list.push_back({{"name", field.name},
                            {"offset", field.offset},
                            {"length", field.length},
                            {"format", UnitFieldFormatName(field.format)}});
        }
        fields["unitFields"] = std::move(list);
    }
    return fields;
}

bool IsLowerHex(const std::string& text) {
    // True for an empty text too, so the caller checks the length itself.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The image check over the bytes, as over an image file loaded into ImageBuffer (zeros past them).
std::optional<ImagePlan> CheckImage(const std::vector<uint8_t>& image) {
    if (image.empty() || image.size() > IMAGE_BUFFER_SIZE) {
        return std::nullopt;
    }
    // ValidateImageBytes gets a pointer and no length, so it is handed a full buffer. The size
    // check above keeps the copy inside it.
    std::vector<uint8_t> buffer(IMAGE_BUFFER_SIZE, 0);
    std::copy(image.begin(), image.end(), buffer.begin());
    return ValidateImageBytes(buffer.data());
}

// The object's members exactly these, each of its type; false with why.
bool HasMembers(const Json& object, const std::string& where,
                const std::vector<std::pair<const char*, Json::value_t>>& members,
                std::string& error) {
    if (!object.is_object()) {
        error = where + " is not a JSON object";
        return false;
    }
    // The first pass finds each listed member and checks its type; the second refuses a member
    // that is not listed. Once both hold, callers can use get<> on these members without a type
    // error being thrown.
    for (const auto& [name, type] : members) {
        const auto it = object.find(name);
        if (it == object.end()) {
            error = where + " has no \"" + name + "\"";
            return false;
        }
        const bool nullAllowed = std::strcmp(name, "validUntil") == 0;
        // The JSON reader stores a whole number without a minus sign as unsigned, so 5 passes
        // where -5 and 5.0 do not.
        const bool ok = it->type() == type || (nullAllowed && it->is_null()) ||
                        (type == Json::value_t::number_unsigned && it->is_number_unsigned());
        if (!ok) {
            error = where + "'s \"" + name + "\" is not " +
                    (type == Json::value_t::string ? "a string" : "a whole number from 1");
            return false;
        }
    }
    for (const auto& item : object.items()) {
        const bool known = std::any_of(members.begin(), members.end(),
                                       [&item](const auto& m) { return item.key() == m.first; });
        if (!known) {
            error = where + " has a field no release has: \"" + item.key() + "\"";
            return false;
        }
    }
    return true;
}

bool ParseTime(const Json& value, const char* field, UtcSeconds& seconds, std::string& error) {
    // value must already be known to be a string, since get<std::string>() throws for another
    // type. seconds is written only when the text parses.
    const std::optional<UtcSeconds> parsed = ParseUtcSeconds(value.get<std::string>());
    if (!parsed) {
        error = std::string("its \"") + field +
                "\" is not a time in the form 2026-12-16T13:05:00Z (UTC, to the second)";
        return false;
    }
    seconds = *parsed;
    return true;
}

bool CheckSequence(uint64_t sequence, std::string& error) {
    // Both ends of the range count: 1 and 9007199254740991 pass, 0 and 9007199254740992 do not.
    // MakeRelease and ParseDocument share this check, so the signing side cannot make a sequence
    // that the judging side refuses.
    if (sequence == 0 || sequence > RELEASE_SEQUENCE_LIMIT) {
        error = "the sequence must be a whole number from 1 to " +
                std::to_string(RELEASE_SEQUENCE_LIMIT);
        return false;
    }
    return true;
}

// The document's fields into release; false with why when it is not a release document.
// statedSize: the image's size as stated (judged with the digest, not as the format).
bool ParseDocument(std::string_view text, Release& release, uint64_t& statedSize,
                   std::string& error) {
    if (text.size() > RELEASE_DOCUMENT_LIMIT) {
        error = "it is " + std::to_string(text.size()) + " bytes, more than a release can be (" +
                std::to_string(RELEASE_DOCUMENT_LIMIT) + ")";
        return false;
    }
    // The JSON reader takes a NUL for the end of its input: what follows one would pass unseen.
    if (const size_t nul = text.find('\0'); nul != text.npos) {
        error = "it holds a NUL byte (at byte " + std::to_string(nul + 1) +
                "): nothing may follow the release document";
        return false;
    }
    Json document;
    try {
        document = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        // Whole up to where the reader stopped: a document with something after it.
        const bool followed = e.byte > 1 && Json::accept(text.substr(0, e.byte - 1));
        // e.byte counts from 1 and names the last byte read, so e.byte - 1 bytes come before it.
        // For `{} {}` the reader stops at byte 4 and the first 3 bytes are valid JSON by
        // themselves, so something follows. For `{"a"` the part before the stop is not valid
        // either, and the text is simply not JSON.
        error = followed ? "something follows the release document (at byte " +
                               std::to_string(e.byte) + ")"
                         : "it is not JSON";
        return false;
    } catch (const Json::exception&) {
        // A number past what JSON's reader holds (7e787), or the like: no release either.
        error = "it is not JSON";
        return false;
    }
    using T = Json::value_t;
    std::vector<std::pair<const char*, Json::value_t>> members = {
        {"format", T::string},   {"name", T::string},       {"sequence", T::number_unsigned},
        {"signedAt", T::string}, {"validUntil", T::string}, {"image", T::object},
        {"signature", T::string}};
    // HasMembers demands all it is given and refuses the rest, so the optional unitFields joins
    // the list only when the document has it.
    const bool hasFields = document.is_object() && document.contains("unitFields");
    if (hasFields) {
        members.push_back({"unitFields", T::array});
    }
    // The order matters: document["image"] is indexed only after the first call has shown that the
    // document is an object and that image exists. The get<> calls further down rely on both
    // checks.
    if (!HasMembers(document, "the release", members, error) ||
        !HasMembers(document["image"], "its image",
                    {{"kind", T::string},
                     {"size", T::number_unsigned},
                     {"sha256", T::string},
                     {"data", T::string}},
                    error)) {
        return false;
    }
    if (document["format"] != RELEASE_FORMAT) {
        error = std::string("its format is not ") + RELEASE_FORMAT;
        return false;
    }
    // From here values go straight into release, so after a false return it may be partly filled
    // and must not be used.
    release.name = document["name"].get<std::string>();
    std::string why;
    if (!CheckReleaseName(release.name, why)) {
        error = "its name: " + why;
        return false;
    }
    release.sequence = document["sequence"].get<uint64_t>();
    if (!CheckSequence(release.sequence, why)) {
        error = "its sequence: " + why;
        return false;
    }
    if (!ParseTime(document["signedAt"], "signedAt", release.signedAt, error)) {
        return false;
    }
    release.validUntil.reset();
    if (!document["validUntil"].is_null()) {
        UtcSeconds until = 0;
        if (!ParseTime(document["validUntil"], "validUntil", until, error)) {
            return false;
        }
        release.validUntil = until;
        // An end equal to the signing time is refused too, as in MakeRelease.
        if (until <= release.signedAt) {
            error = "its validity ends (" + FormatUtcSeconds(until) +
                    ") before it begins: it is signed at " + FormatUtcSeconds(release.signedAt);
            return false;
        }
    }
    const Json& image = document["image"];
    const std::string kind = image["kind"].get<std::string>();
    // Both names are ruled out first; otherwise the choice below would turn an unknown kind into
    // Firmware.
    if (kind != ImageKindName(ImageKind::Program) && kind != ImageKindName(ImageKind::Firmware)) {
        error = "its image's kind is neither program nor firmware";
        return false;
    }
    release.kind =
        kind == ImageKindName(ImageKind::Program) ? ImageKind::Program : ImageKind::Firmware;
    release.sha256 = image["sha256"].get<std::string>();
    // JudgeRelease compares this digest as text, and it goes into the signed form as it stands, so
    // only one spelling of it is accepted.
    if (release.sha256.size() != 64 || !IsLowerHex(release.sha256)) {
        error = "its image's sha256 is not 64 lower-case hex digits";
        return false;
    }
    std::optional<std::vector<uint8_t>> data = DecodeBase64(image["data"].get<std::string>());
    if (!data) {
        error = "its image's data is not base64";
        return false;
    }
    release.image = std::move(*data);
    statedSize = image["size"].get<uint64_t>();
    const std::optional<std::vector<uint8_t>> signature =
        DecodeBase64(document["signature"].get<std::string>());
    // The length is checked before the copy below, which writes into an array of fixed size.
    if (!signature || signature->size() != release.signature.size()) {
        error = "its signature is not 64 bytes in base64";
        return false;
    }
    std::copy(signature->begin(), signature->end(), release.signature.begin());
    release.unitFields.clear();
    if (hasFields) {
        const Json& list = document["unitFields"];
        // SignedFields leaves out an empty list, so a document with one would have a canonical
        // form that lacks a key the document shows.
        if (list.empty()) {
            error = "its \"unitFields\" is empty (a release without fields has none)";
            return false;
        }
        for (const Json& item : list) {
            const std::string where =
                "its unit field " + std::to_string(release.unitFields.size() + 1);
            if (!HasMembers(item, where,
                            {{"name", T::string},
                             {"offset", T::number_unsigned},
                             {"length", T::number_unsigned},
                             {"format", T::string}},
                            error)) {
                return false;
            }
            UnitField field;
            field.name = item["name"].get<std::string>();
            const std::optional<UnitFieldFormat> format =
                ParseUnitFieldFormat(item["format"].get<std::string>());
            // The range is tested on the 64-bit values, before the casts below: cut to 32 bits, an
            // offset of 4294967312 would become 16 and look valid. Whether the fields suit the
            // image is left to CheckUnitFields, which needs the image's plan.
            if (!CheckUnitFieldName(field.name, why) || !format ||
                item["offset"].get<uint64_t>() >= IMAGE_BUFFER_SIZE ||
                item["length"].get<uint64_t>() > IMAGE_BUFFER_SIZE) {
                error = where + " is not a field a release may declare";
                return false;
            }
            field.offset = static_cast<uint32_t>(item["offset"].get<uint64_t>());
            field.length = static_cast<uint32_t>(item["length"].get<uint64_t>());
            field.format = *format;
            release.unitFields.push_back(field);
        }
    }
    return true;
}

}  // namespace

bool CheckReleaseName(const std::string& name, std::string& error) {
    if (name.empty() || name.size() > RELEASE_NAME_LIMIT) {
        error = "a release name has 1 to " + std::to_string(RELEASE_NAME_LIMIT) + " characters";
        return false;
    }
    for (const char c : name) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative
        // and below the space, or above '~'.
        if (c < ' ' || c > '~' || c == '"' || c == '\\') {
            error = "a release name holds printable ASCII characters only (no quote or backslash)";
            return false;
        }
    }
    // front() and back() need a name that is not empty, which the length check above ensures.
    if (name.front() == ' ' || name.back() == ' ') {
        error = "a release name neither begins nor ends with a space";
        return false;
    }
    return true;
}

std::string CanonicalRelease(const Release& release) {
    // The signature is not part of this text, so it is the same before and after signing:
    // MakeRelease signs it and JudgeRelease rebuilds it to verify.
    return SignedFields(release).dump();
}

std::string ReleaseDocument(const Release& release) {
    OrderedJson document = SignedFields(release);
    // A new key goes to the end of an ordered_json, so the signature comes last whether or not
    // there are unit fields.
    document["signature"] = EncodeBase64(release.signature.data(), release.signature.size());
    return document.dump() + "\n";
}

bool MakeRelease(const std::vector<uint8_t>& image, const std::string& name, uint64_t sequence,
                 UtcSeconds signedAt, std::optional<UtcSeconds> validUntil,
                 const Ed25519PrivateKey& key, Release& release, std::string& error,
                 const std::vector<UnitField>& unitFields) {
    if (!CheckReleaseName(name, error) || !CheckSequence(sequence, error)) {
        return false;
    }
    if (validUntil && *validUntil <= signedAt) {
        error = "the validity ends (" + FormatUtcSeconds(*validUntil) +
                ") before it begins: the signing time is " + FormatUtcSeconds(signedAt);
        return false;
    }
    // The plan is needed twice below: for the unit field check and for the kind, which is read
    // from the image and not taken from the caller.
    const std::optional<ImagePlan> plan = CheckImage(image);
    if (!plan) {
        error = "the image check refuses the image";
        return false;
    }
    if (!CheckUnitFields(unitFields, *plan, error)) {
        return false;
    }
    const std::optional<std::string> sha256 = Sha256Hex(image.data(), image.size());
    if (!sha256) {
        error = "the image's SHA-256 cannot be made";
        return false;
    }
    // The signature starts out as {} and is filled in by the call below. release is replaced
    // before that call, so when signing fails it holds an unsigned release that must not be used.
    release =
        Release{name, sequence, signedAt, validUntil, plan->kind, image, *sha256, {}, unitFields};
    if (!SignEd25519(key, CanonicalRelease(release), release.signature)) {
        error = "the release cannot be signed (the crypto library failed)";
        return false;
    }
    return true;
}

const char* ReleaseRuleName(ReleaseRule rule) {
    // Without a default case a compiler can warn when a rule is added and gets no name here. The
    // return after the switch covers a value that is none of the enumerators.
    switch (rule) {
        case ReleaseRule::Format:
            return "format";
        case ReleaseRule::Digest:
            return "digest";
        case ReleaseRule::Image:
            return "image";
        case ReleaseRule::Signature:
            return "signature";
        case ReleaseRule::Pinned:
            return "pinned";
        case ReleaseRule::Future:
            return "future";
        case ReleaseRule::Expired:
            return "expired";
        case ReleaseRule::Sequence:
            return "sequence";
    }
    return "format";
}

ReleaseVerdict JudgeRelease(std::string_view text, const ReleaseRules& rules) {
    ReleaseVerdict verdict;
    // Returns a copy of verdict, so a check can refuse in one statement. What was stored earlier,
    // such as the release and the key's index, stays in the refusal.
    const auto refuse = [&verdict](ReleaseRule rule, std::string reason) {
        verdict.broken = rule;
        verdict.reason = std::move(reason);
        return verdict;
    };
    Release release;
    std::string error;
    uint64_t statedSize = 0;
    if (!ParseDocument(text, release, statedSize, error)) {
        return refuse(ReleaseRule::Format, "not a release: " + error);
    }
    // Stored before the other checks, so that a refusal under a later rule still shows which
    // release it is about.
    verdict.release = release;
    const std::optional<std::string> sha256 = Sha256Hex(release.image.data(), release.image.size());
    // This has to come before the signature: the canonical text takes its size from the decoded
    // image, so statedSize is compared nowhere else. A hash that could not be made counts as a
    // mismatch.
    if (statedSize != release.image.size() || !sha256 || *sha256 != release.sha256) {
        return refuse(ReleaseRule::Digest,
                      "the image is not the one the release states: its SHA-256 is " +
                          (sha256 ? *sha256 : std::string("unavailable")) + " (" +
                          std::to_string(release.image.size()) + " bytes), the release states " +
                          release.sha256 + " (" + std::to_string(statedSize) + " bytes)");
    }
    // Without keys the signature is skipped and verdict.key stays empty. A caller that needs a
    // verified release must therefore look at key as well as broken.
    if (!rules.keys.empty()) {
        const std::string canonical = CanonicalRelease(release);
        // Stops at the first key that fits, and verdict.key becomes its index in rules.keys.
        for (size_t i = 0; i < rules.keys.size() && !verdict.key; ++i) {
            if (VerifyEd25519(rules.keys[i].key, canonical, release.signature)) {
                verdict.key = i;
            }
        }
        if (!verdict.key) {
            return refuse(ReleaseRule::Signature,
                          rules.keys.size() == 1
                              ? "its signature does not hold for the key " + rules.keys[0].name
                              : "its signature holds for none of the " +
                                    std::to_string(rules.keys.size()) + " keys");
        }
    }
    const std::optional<ImagePlan> plan = CheckImage(release.image);
    if (!plan) {
        return refuse(ReleaseRule::Image, "the image check refuses its image");
    }
    // The stated kind is only what the document says; the plan's kind comes from the image bytes.
    if (plan->kind != release.kind) {
        return refuse(ReleaseRule::Image,
                      std::string("its image is a ") + ImageKindName(plan->kind) +
                          " image, the release states " + ImageKindName(release.kind));
    }
    if (std::string why; !CheckUnitFields(release.unitFields, *plan, why)) {
        return refuse(ReleaseRule::Image, "its unit fields: " + why);
    }
    // The limit itself passes: with now at 1000, a signing time of 4600 is accepted and 4601 is
    // refused.
    if (release.signedAt > rules.now + RELEASE_CLOCK_SKEW) {
        return refuse(ReleaseRule::Future, "it is signed at " + FormatUtcSeconds(release.signedAt) +
                                               ", more than " +
                                               std::to_string(RELEASE_CLOCK_SKEW / 60) +
                                               " minutes ahead of this computer's clock (" +
                                               FormatUtcSeconds(rules.now) +
                                               "): the signer's clock or this one is wrong");
    }
    // The end is exclusive: with validUntil at 5000, a release passes at 4999 and is refused at
    // 5000.
    if (release.validUntil && rules.now >= *release.validUntil) {
        return refuse(ReleaseRule::Expired,
                      "its validity ended at " + FormatUtcSeconds(*release.validUntil));
    }
    // Equal is refused: with after at 7, sequence 7 fails and 8 passes. ReleaseFloor::Admits
    // differs here, as it takes the same release again.
    if (rules.after && release.sequence <= *rules.after) {
        return refuse(ReleaseRule::Sequence,
                      "its sequence " + std::to_string(release.sequence) + " is not greater than " +
                          std::to_string(*rules.after) + ", the release already taken");
    }
    return verdict;
}

std::string KeyFingerprint(const Ed25519PublicKey& key) {
    const std::optional<std::string> hex = Sha256Hex(key.data(), key.size());
    // Two hex digits make a byte, so 16 characters show 8 bytes. A failed hash gives "unknown" for
    // whichever key it was, so the result is for messages and not for comparing keys.
    return hex ? hex->substr(0, 16) : std::string("unknown");
}

}  // namespace zorvane
