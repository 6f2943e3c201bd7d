// The release file: its canonical form, the rules a release is judged by (a table of tamperings),
// and the pieces under it (Ed25519 through the crypto library, base64, UTC times).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "records/sha256.h"
#include "release/base64.h"
#include "release/ed25519.h"
#include "release/release_file.h"
#include "release/release_keys.h"
#include "support/images.h"
#include "support/test_files.h"
#include "writer/exit_codes.h"

using namespace zorvane;
using namespace testing_support;
using Json = nlohmann::ordered_json;

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

template <size_t N>
std::array<uint8_t, N> ArrayFromHex(const std::string& hex) {
    const std::vector<uint8_t> bytes = FromHex(hex);
    std::array<uint8_t, N> array{};
    std::copy(bytes.begin(), bytes.end(), array.begin());
    return array;
}

constexpr UtcSeconds SIGNED_AT = 1797426000;  // 2026-12-16T13:00:00Z
constexpr UtcSeconds VALID_UNTIL = SIGNED_AT + 86400;

class ReleaseRulesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(NewEd25519Key(key_));
        ASSERT_TRUE(NewEd25519Key(otherKey_));
        ASSERT_TRUE(PublicKeyOf(key_, public_.key));
        ASSERT_TRUE(PublicKeyOf(otherKey_, other_.key));
        public_.name = "line.pub";
        other_.name = "other.pub";
        Release release;
        std::string error;
        ASSERT_TRUE(MakeRelease(FirmwareImage(Pattern(700, 3)), "fw-2.4.1", 100, SIGNED_AT,
                                VALID_UNTIL, key_, release, error))
            << error;
        document_ = ReleaseDocument(release);
    }

    // The document, changed by edit (not signed again).
    std::string Edited(const std::function<void(Json&)>& edit) const {
        Json json = Json::parse(document_);
        edit(json);
        return json.dump();
    }

    Ed25519PrivateKey key_, otherKey_;
    ReleaseKey public_, other_;
    std::string document_;
};

// The image's data with one byte changed; fixDigest also states the new image's SHA-256.
void ChangeImageByte(Json& json, bool fixDigest) {
    std::vector<uint8_t> image = *DecodeBase64(json["image"]["data"].get<std::string>());
    image[300] ^= 0x01;
    json["image"]["data"] = EncodeBase64(image.data(), image.size());
    if (fixDigest) {
        json["image"]["sha256"] = *Sha256Hex(image.data(), image.size());
    }
}

}  // namespace

TEST_F(ReleaseRulesTest, EachTamperingBreaksItsRule) {
    const auto edit = [this](std::function<void(Json&)> f) { return Edited(f); };
    const struct {
        const char* what;
        std::string text;
        std::optional<ReleaseRule> broken;  // none: taken
        std::string reason;
    } cases[] = {
        {"as made", document_, std::nullopt, ""},
        {"as made, written again with whitespace and other key order",
         Json::parse(document_).dump(2), std::nullopt, ""},
        {"an image byte", edit([](Json& j) { ChangeImageByte(j, false); }), ReleaseRule::Digest,
         "the image is not the one the release states"},
        {"an image byte and its digest", edit([](Json& j) { ChangeImageByte(j, true); }),
         ReleaseRule::Signature, "does not hold for the key line.pub"},
        {"the size", edit([](Json& j) { j["image"]["size"] = 955; }), ReleaseRule::Digest,
         "(956 bytes), the release states"},
        {"the kind", edit([](Json& j) { j["image"]["kind"] = "program"; }), ReleaseRule::Signature,
         "signature"},
        {"the name", edit([](Json& j) { j["name"] = "fw-2.4.2"; }), ReleaseRule::Signature,
         "signature"},
        {"the sequence", edit([](Json& j) { j["sequence"] = 101; }), ReleaseRule::Signature,
         "signature"},
        {"the signing time", edit([](Json& j) { j["signedAt"] = "2026-12-16T13:00:01Z"; }),
         ReleaseRule::Signature, "signature"},
        {"the validity removed", edit([](Json& j) { j["validUntil"] = nullptr; }),
         ReleaseRule::Signature, "signature"},
        {"a signature byte", edit([](Json& j) {
             std::vector<uint8_t> s = *DecodeBase64(j["signature"].get<std::string>());
             s[10] ^= 0x80;
             j["signature"] = EncodeBase64(s.data(), s.size());
         }),
         ReleaseRule::Signature, "signature"},
        {"malformed JSON", document_.substr(0, document_.size() / 2), ReleaseRule::Format,
         "not a release: it is not JSON"},
        // A number too large for the reader must be a refusal, not an exception that ends the
        // station.
        {"a number past the reader's range", "7e787", ReleaseRule::Format,
         "not a release: it is not JSON"},
        {"not an object", "[1,2]", ReleaseRule::Format, "is not a JSON object"},
        {"another format", edit([](Json& j) { j["format"] = "zorvane-release/2"; }),
         ReleaseRule::Format, "its format is not zorvane-release/1"},
        {"a field missing", edit([](Json& j) { j.erase("signedAt"); }), ReleaseRule::Format,
         "has no \"signedAt\""},
        {"a field more", edit([](Json& j) { j["image"]["note"] = "x"; }), ReleaseRule::Format,
         "a field no release has: \"note\""},
        {"the sequence a string", edit([](Json& j) { j["sequence"] = "100"; }), ReleaseRule::Format,
         "\"sequence\" is not a whole number"},
        {"the sequence negative", edit([](Json& j) { j["sequence"] = -100; }), ReleaseRule::Format,
         "\"sequence\" is not a whole number"},
        {"the sequence a fraction", edit([](Json& j) { j["sequence"] = 100.5; }),
         ReleaseRule::Format, "\"sequence\" is not a whole number"},
        {"the sequence 0", edit([](Json& j) { j["sequence"] = 0; }), ReleaseRule::Format,
         "its sequence"},
        {"the name a number", edit([](Json& j) { j["name"] = 2; }), ReleaseRule::Format,
         "\"name\" is not a string"},
        {"the name with a control character", edit([](Json& j) { j["name"] = "fw\n2"; }),
         ReleaseRule::Format, "printable ASCII"},
        {"the size a string", edit([](Json& j) { j["image"]["size"] = "700"; }),
         ReleaseRule::Format, "\"size\" is not a whole number"},
        {"the image an array", edit([](Json& j) { j["image"] = Json::array(); }),
         ReleaseRule::Format, "\"image\""},
        {"a time with an offset",
         edit([](Json& j) { j["validUntil"] = "2026-12-17T13:00:00+00:00"; }), ReleaseRule::Format,
         "\"validUntil\" is not a time"},
        {"the digest in upper case", edit([](Json& j) {
             std::string s = j["image"]["sha256"];
             for (char& c : s) {
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             }
             j["image"]["sha256"] = s;
         }),
         ReleaseRule::Format, "64 lower-case hex digits"},
        {"the data with a line break", edit([](Json& j) {
             std::string s = j["image"]["data"];
             j["image"]["data"] = s.substr(0, 76) + "\n" + s.substr(76);
         }),
         ReleaseRule::Format, "data is not base64"},
        {"a short signature",
         edit([](Json& j) { j["signature"] = EncodeBase64(FromHex("00ff").data(), 2); }),
         ReleaseRule::Format, "64 bytes"},
        // The JSON reader stops at a NUL: what follows it must not pass unseen.
        {"a NUL and a second document after it",
         document_ + std::string(1, '\0') + Edited([](Json& j) { j["name"] = "fw-9"; }),
         ReleaseRule::Format,
         "it holds a NUL byte (at byte " + std::to_string(document_.size() + 1) +
             "): nothing may follow the release document"},
        {"a NUL alone at the end", document_ + std::string(1, '\0'), ReleaseRule::Format,
         "NUL byte"},
        {"a second document after it", document_ + document_, ReleaseRule::Format,
         "something follows the release document (at byte " + std::to_string(document_.size() + 1) +
             ")"},
        {"a comma after it", document_ + ",", ReleaseRule::Format,
         "something follows the release document"},
        {"larger than a release can be",
         edit([](Json& j) { j["image"]["data"] = std::string(RELEASE_DOCUMENT_LIMIT, 'A'); }),
         ReleaseRule::Format, "more than a release can be (131072)"},
        {"valid until its signing time",
         edit([](Json& j) { j["validUntil"] = "2026-12-16T13:00:00Z"; }), ReleaseRule::Format,
         "its validity ends (2026-12-16T13:00:00Z) before it begins: it is signed at "
         "2026-12-16T13:00:00Z"},
        {"valid until before its signing time",
         edit([](Json& j) { j["validUntil"] = "2026-12-15T13:00:00Z"; }), ReleaseRule::Format,
         "before it begins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReleaseVerdict verdict = JudgeRelease(c.text, {{public_}, SIGNED_AT + 60, 99});
        EXPECT_EQ(verdict.broken, c.broken) << verdict.reason;
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
        EXPECT_EQ(verdict.key.has_value(), !c.broken.has_value());
    }
}

TEST_F(ReleaseRulesTest, KeysTimeAndSequence) {
    const struct {
        const char* what;
        ReleaseRules rules;
        std::optional<ReleaseRule> broken;
        std::optional<size_t> key;
        const char* reason;
    } cases[] = {
        {"another key",
         {{other_}, SIGNED_AT, {}},
         ReleaseRule::Signature,
         {},
         "does not hold for the key other.pub"},
        {"two other keys",
         {{other_, other_}, SIGNED_AT, {}},
         ReleaseRule::Signature,
         {},
         "holds for none of the 2 keys"},
        {"the second of two keys (a change of keys)",
         {{other_, public_}, SIGNED_AT, {}},
         {},
         1,
         ""},
        {"no key: the signature is not checked", {{}, SIGNED_AT, {}}, {}, {}, ""},
        {"a second before its end", {{public_}, VALID_UNTIL - 1, {}}, {}, 0, ""},
        {"at its end",
         {{public_}, VALID_UNTIL, {}},
         ReleaseRule::Expired,
         0,
         "its validity ended at 2026-12-17T13:00:00Z"},
        {"another key and expired: the signature is told",
         {{other_}, VALID_UNTIL, {}},
         ReleaseRule::Signature,
         {},
         "signature"},
        {"signed as far ahead of the clock as allowed",
         {{public_}, SIGNED_AT - RELEASE_CLOCK_SKEW, {}},
         {},
         0,
         ""},
        {"signed further ahead of the clock",
         {{public_}, SIGNED_AT - RELEASE_CLOCK_SKEW - 1, {}},
         ReleaseRule::Future,
         0,
         "it is signed at 2026-12-16T13:00:00Z, more than 60 minutes ahead of this computer's "
         "clock (2026-12-16T11:59:59Z)"},
        {"a newer sequence", {{public_}, SIGNED_AT, 99}, {}, 0, ""},
        {"the same sequence again (a replay)",
         {{public_}, SIGNED_AT, 100},
         ReleaseRule::Sequence,
         0,
         "its sequence 100 is not greater than 100, the release already taken"},
        {"an older sequence",
         {{public_}, SIGNED_AT, 250},
         ReleaseRule::Sequence,
         0,
         "not greater than 250"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ReleaseVerdict verdict = JudgeRelease(document_, c.rules);
        EXPECT_EQ(verdict.broken, c.broken) << verdict.reason;
        EXPECT_EQ(verdict.key, c.key);
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
        ASSERT_TRUE(verdict.release);
        EXPECT_EQ(verdict.release->name, "fw-2.4.1");
    }
}

TEST_F(ReleaseRulesTest, AnInvalidImageSignedIsRefusedByTheImageCheck) {
    std::vector<uint8_t> image = ProgramImage(Pattern(100, 1));
    image[50] ^= 0xFF;  // the CRC no longer holds
    Release release{"p-1",
                    7,
                    SIGNED_AT,
                    std::nullopt,
                    ImageKind::Program,
                    image,
                    *Sha256Hex(image.data(), image.size()),
                    {},
                    {}};
    ASSERT_TRUE(SignEd25519(key_, CanonicalRelease(release), release.signature));
    const ReleaseVerdict verdict =
        JudgeRelease(ReleaseDocument(release), {{public_}, SIGNED_AT, {}});
    EXPECT_EQ(verdict.broken, ReleaseRule::Image);
    EXPECT_EQ(verdict.reason, "the image check refuses its image");

    // A valid image signed under another kind than its own.
    release.image = ProgramImage(Pattern(100, 1));
    release.sha256 = *Sha256Hex(release.image.data(), release.image.size());
    release.kind = ImageKind::Firmware;
    ASSERT_TRUE(SignEd25519(key_, CanonicalRelease(release), release.signature));
    const ReleaseVerdict kind = JudgeRelease(ReleaseDocument(release), {{public_}, SIGNED_AT, {}});
    EXPECT_EQ(kind.broken, ReleaseRule::Image);
    EXPECT_EQ(kind.reason, "its image is a program image, the release states firmware");

    std::string error;
    EXPECT_FALSE(MakeRelease(image, "p-1", 7, SIGNED_AT, {}, key_, release, error));
    EXPECT_EQ(error, "the image check refuses the image");
}

TEST(ReleaseFile, MakeRefusesWhatNoReleaseMayHold) {
    Ed25519PrivateKey key;
    ASSERT_TRUE(NewEd25519Key(key));
    const std::vector<uint8_t> image = ProgramImage(Pattern(64, 2));
    const struct {
        const char* what;
        std::string name;
        uint64_t sequence;
        std::optional<UtcSeconds> validUntil;
        const char* error;  // empty: made
    } cases[] = {
        {"a plain release", "fw-2.4.1", 1, {}, ""},
        {"a name with inner spaces, 64 characters", "line 3 " + std::string(57, 'x'),
         RELEASE_SEQUENCE_LIMIT, SIGNED_AT + 1, ""},
        {"an empty name", "", 1, {}, "1 to 64 characters"},
        {"a name of 65 characters", std::string(65, 'x'), 1, {}, "1 to 64 characters"},
        {"a quote in the name", "fw\"2", 1, {}, "no quote or backslash"},
        {"a backslash in the name", "fw\\2", 1, {}, "no quote or backslash"},
        {"a non-ASCII name", "fw-\xc3\xa4", 1, {}, "printable ASCII"},
        {"a leading space", " fw", 1, {}, "neither begins nor ends with a space"},
        {"sequence 0", "fw", 0, {}, "from 1 to 9007199254740991"},
        {"a sequence past 2^53 - 1", "fw", RELEASE_SEQUENCE_LIMIT + 1, {}, "from 1 to"},
        {"valid until the signing time", "fw", 1, SIGNED_AT,
         "the validity ends (2026-12-16T13:00:00Z) before it begins"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Release release;
        std::string error;
        EXPECT_EQ(
            MakeRelease(image, c.name, c.sequence, SIGNED_AT, c.validUntil, key, release, error),
            *c.error == '\0');
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// The form that the README states, byte for byte, so that another tool can check a release.
TEST(ReleaseFile, CanonicalFormIsTheStatedOne) {
    const std::vector<uint8_t> image = ProgramImage({0xAA, 0xBB});
    Release release{"fw 2.4.1~rc1",
                    42,
                    SIGNED_AT,
                    VALID_UNTIL,
                    ImageKind::Program,
                    image,
                    *Sha256Hex(image.data(), image.size()),
                    {},
                    {}};
    const std::string stated =
        "{\"format\":\"zorvane-release/1\",\"name\":\"fw 2.4.1~rc1\",\"sequence\":42,"
        "\"signedAt\":\"2026-12-16T13:00:00Z\",\"validUntil\":\"2026-12-17T13:00:00Z\","
        "\"image\":{\"kind\":\"program\",\"size\":10,\"sha256\":\"" +
        release.sha256 + "\",\"data\":\"" + EncodeBase64(image.data(), image.size()) + "\"}}";
    EXPECT_EQ(CanonicalRelease(release), stated);
    release.validUntil.reset();
    EXPECT_NE(CanonicalRelease(release).find(",\"validUntil\":null,"), std::string::npos);
    EXPECT_EQ(ReleaseDocument(release),
              CanonicalRelease(release).substr(0, CanonicalRelease(release).size() - 1) +
                  ",\"signature\":\"" +
                  EncodeBase64(release.signature.data(), release.signature.size()) + "\"}\n");
}

// Unit fields are signed: made into the canonical form after the image, read back as declared,
// and any change to them after signing breaks the signature.
TEST_F(ReleaseRulesTest, UnitFieldsAreSignedWithTheRelease) {
    const std::vector<uint8_t> image = FirmwareImage(Pattern(700, 3));
    std::vector<UnitField> fields(2);
    std::string error;
    ASSERT_TRUE(ParseUnitField("serial@0x110:12:ascii", fields[0], error));
    ASSERT_TRUE(ParseUnitField("mac@300:6:mac", fields[1], error));
    Release release;
    ASSERT_TRUE(MakeRelease(image, "fw-2.5", 101, SIGNED_AT, {}, key_, release, error, fields))
        << error;
    const std::string document = ReleaseDocument(release);
    EXPECT_NE(CanonicalRelease(release).find(
                  "\"},\"unitFields\":[{\"name\":\"serial\",\"offset\":272,\"length\":12,"
                  "\"format\":\"ascii\"},{\"name\":\"mac\",\"offset\":300,\"length\":6,"
                  "\"format\":\"mac\"}]}"),
              std::string::npos)
        << CanonicalRelease(release);
    const ReleaseVerdict taken = JudgeRelease(document, {{public_}, SIGNED_AT, {}});
    ASSERT_FALSE(taken.broken) << taken.reason;
    EXPECT_EQ(taken.release->unitFields, fields);

    const struct {
        const char* what;
        std::function<void(Json&)> edit;
        ReleaseRule rule;
    } tamperings[] = {
        {"a field moved", [](Json& j) { j["unitFields"][0]["offset"] = 280; },
         ReleaseRule::Signature},
        {"a field made shorter", [](Json& j) { j["unitFields"][0]["length"] = 8; },
         ReleaseRule::Signature},
        {"a field renamed", [](Json& j) { j["unitFields"][1]["name"] = "mac2"; },
         ReleaseRule::Signature},
        {"a field dropped", [](Json& j) { j["unitFields"].erase(1); }, ReleaseRule::Signature},
        {"every field dropped", [](Json& j) { j.erase("unitFields"); }, ReleaseRule::Signature},
        {"no fields, stated as empty", [](Json& j) { j["unitFields"] = Json::array(); },
         ReleaseRule::Format},
        {"a field of no format", [](Json& j) { j["unitFields"][0]["format"] = "text"; },
         ReleaseRule::Format},
        {"a field with a member more", [](Json& j) { j["unitFields"][0]["signed"] = "yes"; },
         ReleaseRule::Format},
    };
    for (const auto& t : tamperings) {
        SCOPED_TRACE(t.what);
        Json json = Json::parse(document);
        t.edit(json);
        const ReleaseVerdict verdict = JudgeRelease(json.dump(), {{public_}, SIGNED_AT, {}});
        EXPECT_EQ(verdict.broken, t.rule) << verdict.reason;
    }

    // Fields that lie where none may are refused when made, with the rule broken.
    UnitField header;
    ASSERT_TRUE(ParseUnitField("serial@16:12:ascii", header, error));
    EXPECT_FALSE(MakeRelease(image, "fw-2.5", 102, SIGNED_AT, {}, key_, release, error, {header}));
    EXPECT_NE(error.find("outside the bytes the firmware image's CRC covers"), std::string::npos)
        << error;
    // Signed anyway, by a tool of someone else's: the station's check refuses it too.
    Release forged = taken.release.value();
    forged.unitFields = {header};
    ASSERT_TRUE(SignEd25519(key_, CanonicalRelease(forged), forged.signature));
    const ReleaseVerdict refused =
        JudgeRelease(ReleaseDocument(forged), {{public_}, SIGNED_AT, {}});
    EXPECT_EQ(refused.broken, ReleaseRule::Image);
    EXPECT_NE(refused.reason.find("its unit fields: unit field serial@0x10:12:ascii"),
              std::string::npos)
        << refused.reason;
}

// A release file made before unit fields existed checks as it did, and its form is made again
// byte for byte from what was read.
TEST(ReleaseFile, AReleaseMadeBeforeUnitFieldsChecksAsBefore) {
    std::string text;
    std::string pem;
    for (auto [path, into] :
         {std::pair{"/old-release.release", &text}, std::pair{"/old-release.pub.pem", &pem}}) {
        std::ifstream file(std::string(ZORVANE_TEST_DATA) + path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        *into = std::string(std::istreambuf_iterator<char>(file), {});
    }
    ReleaseKey key{"old-release.pub.pem", {}};
    std::string error;
    ASSERT_TRUE(ReadPublicKeyPem(pem, key.key, error)) << error;
    constexpr UtcSeconds AFTER_ITS_SIGNING = 1799100000;  // 2027-01-04T22:40:00Z
    const ReleaseVerdict verdict = JudgeRelease(text, {{key}, AFTER_ITS_SIGNING, {}});
    ASSERT_FALSE(verdict.broken) << verdict.reason;
    EXPECT_TRUE(verdict.release->unitFields.empty());
    EXPECT_EQ(ReleaseDocument(*verdict.release), text);
    EXPECT_EQ(CanonicalRelease(*verdict.release).find("unitFields"), std::string::npos);
}

// RFC 8032, 7.1, test 2 (one byte), through the seam; and keys through PEM and back.
TEST(Ed25519, KnownAnswerAndPem) {
    Ed25519PrivateKey key;
    key.seed = ArrayFromHex<32>("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
    Ed25519PublicKey publicKey{};
    ASSERT_TRUE(PublicKeyOf(key, publicKey));
    EXPECT_EQ(publicKey,
              ArrayFromHex<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"));
    Ed25519Signature signature{};
    ASSERT_TRUE(SignEd25519(key, "\x72", signature));
    EXPECT_EQ(signature,
              ArrayFromHex<64>("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                               "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"));
    EXPECT_TRUE(VerifyEd25519(publicKey, "\x72", signature));
    EXPECT_FALSE(VerifyEd25519(publicKey, "\x73", signature));

    std::string error;
    Ed25519PrivateKey read;
    ASSERT_TRUE(ReadPrivateKeyPem(PrivateKeyPem(key), read, error)) << error;
    EXPECT_EQ(read.seed, key.seed);
    Ed25519PublicKey readPublic{};
    ASSERT_TRUE(ReadPublicKeyPem(PublicKeyPem(publicKey), readPublic, error)) << error;
    EXPECT_EQ(readPublic, publicKey);

    EXPECT_FALSE(ReadPublicKeyPem(PrivateKeyPem(key), readPublic, error));
    EXPECT_NE(error.find("it is a private key"), std::string::npos);
    EXPECT_FALSE(ReadPrivateKeyPem(PublicKeyPem(publicKey), read, error));
    EXPECT_EQ(error, "it is a public key, not a private one");
    EXPECT_FALSE(ReadPublicKeyPem("not a key", readPublic, error));
    EXPECT_EQ(error, "it holds no public key in PEM");
    EXPECT_FALSE(ReadPrivateKeyPem(
        "-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n-----END ENCRYPTED PRIVATE KEY-----\n", read,
        error));
    EXPECT_NE(error.find("encrypted"), std::string::npos);
}

// One key a file: of two, a reader would take the first silently, in whichever order they come.
TEST(Ed25519, FileOfSeveralKeysIsRefused) {
    const std::string rsa =
        "-----BEGIN PUBLIC KEY-----\n"
        "MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQDxArntMeYI3UDJfv+pGSPq9yls\n"
        "QsTFaUOUzAvL6TZqUzoD8YW0MEk82Vq1MLZjJFWdoWddAZyjx8FCosD65pvaKw27\n"
        "Qontw77NhSS1uO0voHuRnvjJh+WTlia7x6nemlpMdxWe2Tj0gn8EDPrLqtteTRKo\n"
        "IpQsJl7mR7Fq+eWVSwIDAQAB\n"
        "-----END PUBLIC KEY-----\n";
    Ed25519PrivateKey first, second;
    ASSERT_TRUE(NewEd25519Key(first));
    ASSERT_TRUE(NewEd25519Key(second));
    Ed25519PublicKey firstPublic{}, secondPublic{}, read{};
    ASSERT_TRUE(PublicKeyOf(first, firstPublic));
    ASSERT_TRUE(PublicKeyOf(second, secondPublic));
    std::string error;
    EXPECT_FALSE(ReadPublicKeyPem(rsa, read, error));
    EXPECT_EQ(error, "it is not an Ed25519 key");
    const struct {
        const char* what;
        std::string pem;
        const char* error;
    } cases[] = {
        {"Ed25519, then RSA", PublicKeyPem(firstPublic) + rsa, "it holds 2 PEM blocks"},
        {"RSA, then Ed25519", rsa + PublicKeyPem(firstPublic), "it holds 2 PEM blocks"},
        {"two Ed25519 keys", PublicKeyPem(firstPublic) + PublicKeyPem(secondPublic),
         "give one key a file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(ReadPublicKeyPem(c.pem, read, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    Ed25519PrivateKey readPrivate;
    EXPECT_FALSE(
        ReadPrivateKeyPem(PrivateKeyPem(first) + PrivateKeyPem(second), readPrivate, error));
    EXPECT_NE(error.find("it holds 2 PEM blocks"), std::string::npos) << error;
    // Text around the one block is no second key.
    EXPECT_TRUE(ReadPublicKeyPem("line 3's key\n" + PublicKeyPem(firstPublic) + "\n", read, error))
        << error;
    EXPECT_EQ(read, firstPublic);
}

TEST(Base64, StrictCanonicalText) {
    const struct {
        std::string bytes;
        const char* text;
    } known[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                 {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& c : known) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(EncodeBase64(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.text);
        const auto decoded = DecodeBase64(c.text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
    }
    for (const char* refused :
         {"Zg=", "Zg", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(DecodeBase64(refused));
    }
}

TEST(UtcTime, OneTextForEachMoment) {
    const struct {
        const char* text;
        UtcSeconds seconds;
    } known[] = {{"1970-01-01T00:00:00Z", 0},
                 {"2026-12-16T13:00:00Z", SIGNED_AT},
                 {"2024-02-29T23:59:59Z", 1709251199},
                 {"2100-03-01T00:00:00Z", 4107542400},
                 {"9999-12-31T23:59:59Z", 253402300799}};
    for (const auto& c : known) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseUtcSeconds(c.text), c.seconds);
        EXPECT_EQ(FormatUtcSeconds(c.seconds), c.text);
    }
    for (const char* refused :
         {"2026-12-16T13:00:00", "2026-12-16T13:00:00.5Z", "2026-12-16t13:00:00z",
          "2026-12-16T13:00:00+01:00", "2026-12-16 13:00:00Z", "2025-02-29T00:00:00Z",
          "2100-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-16T24:00:00Z",
          "2026-12-16T23:59:60Z", "1969-12-31T23:59:59Z", "+026-12-16T13:00:00Z", ""}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(ParseUtcSeconds(refused));
    }
}

// Key files are read for a command to speak of: each failure comes back with its file's name and
// the exit code it ends in, and nothing is said on the way.
class ReleaseKeyFilesTest : public TempDirTest {};

TEST_F(ReleaseKeyFilesTest, FailuresComeBackWithTheFileAndItsExitCode) {
    Ed25519PrivateKey key;
    Ed25519PublicKey publicKey{};
    ASSERT_TRUE(NewEd25519Key(key) && PublicKeyOf(key, publicKey));
    const std::string pub = WriteText("line.pub", PublicKeyPem(publicKey));
    const std::string priv = WriteText("line.key", PrivateKeyPem(key));
    std::filesystem::create_directory(Path("folder"));
    const struct {
        std::vector<std::string> keys;
        int exitCode;
        std::string says;
    } cases[] = {
        {{pub, Path("none.pub")}, EXIT_FILE_ERROR, Path("none.pub") + ": "},
        {{Path("folder")}, EXIT_FILE_ERROR, "is a directory"},
        {{pub, priv}, EXIT_USAGE, priv + ": it is a private key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        int exitCode = EXIT_OK;
        std::string error;
        testing::internal::CaptureStderr();
        const std::optional<std::vector<ReleaseKey>> keys =
            ReadReleaseKeys(c.keys, exitCode, error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(keys);
        EXPECT_EQ(exitCode, c.exitCode);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    int exitCode = EXIT_OK;
    std::string error;
    const std::optional<std::vector<ReleaseKey>> keys = ReadReleaseKeys({pub}, exitCode, error);
    ASSERT_TRUE(keys) << error;
    ASSERT_EQ(keys->size(), 1u);
    EXPECT_EQ(keys->front().name, pub);
    EXPECT_EQ(keys->front().key, publicKey);
    Ed25519PrivateKey read;
    EXPECT_FALSE(ReadSigningKey(pub, read, exitCode, error));
    EXPECT_EQ(exitCode, EXIT_USAGE);
    EXPECT_EQ(error, pub + ": it is a public key, not a private one");
}
