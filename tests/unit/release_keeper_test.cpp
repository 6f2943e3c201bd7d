// The release a station keeps: newer releases taken and kept on disk, the current one again
// recognised, replays and tamperings refused, the kept file judged again at start.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "release/release_keeper.h"
#include "support/images.h"
#include "support/test_files.h"

using namespace zorvane;
using namespace testing_support;
using Outcome = ReleaseKeeper::Outcome;

namespace {

// The time is handed to the keeper by each call, so a fixed one keeps the expiry cases the same on
// whatever day the tests run.
constexpr UtcSeconds NOW = 1797426000;

// Makes two new key pairs for each test. Releases are signed with the private halves and a keeper
// is given public ones, so a test chooses which signatures it accepts by the keys it passes.
class ReleaseKeeperTest : public TempDirTest {
  protected:
    void SetUp() override {
        // The base goes first, as it sets up the folder the tests write in. A failed assertion in
        // SetUp makes gtest skip the test's body, so no test runs with half-made keys.
        TempDirTest::SetUp();
        for (auto* k : {&oldKey_, &newKey_}) {
            ASSERT_TRUE(NewEd25519Key(*k));
        }
        ASSERT_TRUE(PublicKeyOf(oldKey_, oldPublic_.key));
        ASSERT_TRUE(PublicKeyOf(newKey_, newPublic_.key));
        oldPublic_.name = "old.pub";
        newPublic_.name = "new.pub";
    }

    // Gives the text of a release signed with the key, without an end of validity unless one is
    // passed. The image is built from the low byte of the sequence (100 gives 100, 300 gives 44),
    // so fw-1 at 100 and fw-2 at 200 carry different images.
    std::string Made(const std::string& name, uint64_t sequence, const Ed25519PrivateKey& key,
                     std::optional<UtcSeconds> validUntil = std::nullopt) {
        Release release;
        std::string error;
        // An EXPECT, since gtest's ASSERT macros return without a value and do not compile in a
        // function that returns a string.
        EXPECT_TRUE(MakeRelease(ProgramImage(Pattern(400, static_cast<uint8_t>(sequence))), name,
                                sequence, NOW - 10, validUntil, key, release, error))
            << error;
        return ReleaseDocument(release);
    }

    Ed25519PrivateKey oldKey_, newKey_;
    ReleaseKey oldPublic_, newPublic_;
};

}  // namespace

TEST_F(ReleaseKeeperTest, TakesNewerKeepsThemAndRefusesTheRest) {
    const std::string kept = Path("station.release");
    ReleaseKeeper keeper({oldPublic_}, kept);
    // Nothing has been kept yet, which is an outcome of its own and not a refusal.
    EXPECT_EQ(keeper.LoadKept(NOW).outcome, Outcome::None);
    EXPECT_FALSE(keeper.Current());

    const std::string v1 = Made("fw-1", 100, oldKey_);
    const std::string v2 = Made("fw-2", 101, oldKey_);
    std::string tampered = v2;
    // The new name has the same length and leaves the document well formed, so what fails is the
    // signature, still the one made for fw-2.
    tampered.replace(tampered.find("fw-2"), 4, "fw-3");
    const struct {
        const char* what;
        std::string text;
        Outcome outcome;
        std::optional<ReleaseRule> broken;
        const char* current;
    } steps[] = {
        {"the first", v1, Outcome::Taken, {}, "fw-1"},
        {"the first again, as at a reconnection", v1, Outcome::Same, {}, "fw-1"},
        {"a newer one changed on the way", tampered, Outcome::Refused, ReleaseRule::Signature,
         "fw-1"},
        {"signed by a key not given", Made("fw-x", 200, newKey_), Outcome::Refused,
         ReleaseRule::Signature, "fw-1"},
        {"expired", Made("fw-e", 300, oldKey_, NOW - 1), Outcome::Refused, ReleaseRule::Expired,
         "fw-1"},
        {"the newer one", v2, Outcome::Taken, {}, "fw-2"},
        {"the first replayed", v1, Outcome::Refused, ReleaseRule::Sequence, "fw-2"},
        {"an older one never taken", Made("fw-0", 50, oldKey_), Outcome::Refused,
         ReleaseRule::Sequence, "fw-2"},
    };
    // One keeper goes through all the steps, so their order matters. Sequences 200 and 300 are
    // refused before 101 is offered, and 101 is still taken: a refused release does not raise the
    // sequence that later ones must pass.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const ReleaseKeeper::Result result = keeper.Offer(step.text, NOW);
        EXPECT_EQ(result.outcome, step.outcome);
        EXPECT_EQ(result.verdict.broken, step.broken) << result.verdict.reason;
        EXPECT_EQ(result.keepProblem, "");
        // From the first step on there is a current release, and a refusal must not clear it.
        ASSERT_TRUE(keeper.Current());
        EXPECT_EQ(keeper.Current()->name, step.current);
    }
    // What is kept is the release taken, which a station started later takes again.
    EXPECT_EQ(ReadText(kept), v2);
    ReleaseKeeper restarted({oldPublic_}, kept);
    EXPECT_EQ(restarted.LoadKept(NOW).outcome, Outcome::Taken);
    ASSERT_TRUE(restarted.Current());
    EXPECT_EQ(restarted.Current()->name, "fw-2");
    // The sequence limit outlives the restart because it comes from the kept release: 100 is below
    // the 101 just loaded.
    EXPECT_EQ(restarted.Offer(v1, NOW).verdict.broken, ReleaseRule::Sequence);
}

TEST_F(ReleaseKeeperTest, KeptFileIsJudgedAgainAtStart) {
    const std::string kept = Path("station.release");
    std::string changed = Made("fw-1", 100, oldKey_);
    // Both texts are 14 characters long and the JSON stays valid, so the case reaches the
    // signature check. A sequence of 900, if believed, would also shut out the real releases below
    // it.
    changed.replace(changed.find("\"sequence\":100"), 14, "\"sequence\":900");
    // A text cut off at 200 characters is refused for its format, before its signature matters. In
    // the last case the signing key is second in the list: a release passes if one of the keys
    // given fits, whatever its place.
    const struct {
        const char* what;
        std::string content;
        std::vector<ReleaseKey> keys;
        UtcSeconds now;
        std::optional<ReleaseRule> broken;
    } cases[] = {
        {"as kept", Made("fw-1", 100, oldKey_), {oldPublic_}, NOW, {}},
        {"changed on disk", changed, {oldPublic_}, NOW, ReleaseRule::Signature},
        {"cut short on disk",
         Made("fw-1", 100, oldKey_).substr(0, 200),
         {oldPublic_},
         NOW,
         ReleaseRule::Format},
        {"its key no longer given",
         Made("fw-1", 100, oldKey_),
         {newPublic_},
         NOW,
         ReleaseRule::Signature},
        {"during a change of keys", Made("fw-1", 100, oldKey_), {newPublic_, oldPublic_}, NOW, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Write("station.release", std::vector<uint8_t>(c.content.begin(), c.content.end()));
        ReleaseKeeper keeper(c.keys, kept);
        const ReleaseKeeper::Result result = keeper.LoadKept(c.now);
        // The expected outcome follows from the rule: a case that names a broken one must be
        // refused and leave no current release, and the others must be taken.
        EXPECT_EQ(result.outcome, c.broken ? Outcome::Refused : Outcome::Taken);
        EXPECT_EQ(result.verdict.broken, c.broken) << result.verdict.reason;
        EXPECT_EQ(keeper.Current().has_value(), !c.broken);
    }
}

TEST_F(ReleaseKeeperTest, ReleaseThatCannotBeKeptIsTakenAndSaidSo) {
    // The kept file's folder is missing: the release is still the current one, with why.
    ReleaseKeeper keeper({oldPublic_}, Path("missing/station.release"));
    const ReleaseKeeper::Result result = keeper.Offer(Made("fw-1", 100, oldKey_), NOW);
    // Failing to keep the file does not change the outcome; the caller learns of it from
    // keepProblem alone.
    EXPECT_EQ(result.outcome, Outcome::Taken);
    EXPECT_NE(result.keepProblem.find("a restart without the broker would not find it"),
              std::string::npos)
        << result.keepProblem;
    ASSERT_TRUE(keeper.Current());
}

TEST_F(ReleaseKeeperTest, ReleaseOfAnotherImageThanThePinnedOneChangesNothing) {
    const std::string kept = Path("station.release");
    const std::string pinned = Made("fw-1", 100, oldKey_);
    // Judged with no keys at all, the document is still parsed, and its release can be read for
    // the image's digest. That is not an approval: the keeper below judges the same text with a
    // key.
    const std::optional<std::string> digest = JudgeRelease(pinned, {}).release->sha256;
    ReleaseKeeper keeper({oldPublic_}, kept, *digest);
    // The key is right and the sequence is higher, so the image is the one thing wrong with this
    // release.
    const ReleaseKeeper::Result other = keeper.Offer(Made("fw-2", 200, oldKey_), NOW);
    EXPECT_EQ(other.outcome, Outcome::Refused);
    EXPECT_EQ(other.verdict.broken, ReleaseRule::Pinned) << other.verdict.reason;
    EXPECT_FALSE(keeper.Current());
    EXPECT_FALSE(std::filesystem::exists(kept));
    // The pinned image is taken after it, though its sequence is lower.
    EXPECT_EQ(keeper.Offer(pinned, NOW).outcome, Outcome::Taken);
    EXPECT_EQ(ReadText(kept), pinned);
    // A station started again with another pin does not write the kept release.
    ReleaseKeeper repinned({oldPublic_}, kept, std::string(64, 'a'));
    // The file still holds the release taken above, validly signed. The 64 letters stand for a
    // digest its image does not have, so the pin applies to loading as well as to offers.
    EXPECT_EQ(repinned.LoadKept(NOW).verdict.broken, ReleaseRule::Pinned);
    EXPECT_FALSE(repinned.Current());
}

// A release that keeps every rule but that the station cannot use (its image's copies cannot be
// made) is neither current nor kept: the next release is judged as if it had never come.
TEST_F(ReleaseKeeperTest, ReleaseThatCannotBeReadiedChangesNothing) {
    const std::string kept = Path("station.release");
    ReleaseKeeper keeper({oldPublic_}, kept);
    const std::string v1 = Made("fw-1", 100, oldKey_);
    ASSERT_EQ(keeper.Offer(v1, NOW).outcome, Outcome::Taken);
    std::vector<std::string> asked;
    // The callback answers with the reason the release cannot be used, which comes back in the
    // result's unready; an empty answer, as from ready below, means it can. It also notes each
    // name it is asked about.
    const auto noRoom = [&](const Release& release) {
        asked.push_back(release.name);
        return std::string("no room for its copies");
    };
    const ReleaseKeeper::Result result = keeper.Offer(Made("fw-3", 300, oldKey_), NOW, noRoom);
    EXPECT_EQ(result.outcome, Outcome::Unready);
    EXPECT_EQ(result.unready, "no room for its copies");
    EXPECT_EQ(keeper.Current()->name, "fw-1");
    EXPECT_EQ(ReadText(kept), v1);
    // Asked only once every rule held.
    EXPECT_EQ(keeper.Offer(Made("fw-0", 50, oldKey_), NOW, noRoom).outcome, Outcome::Refused);
    // The release at sequence 50 was refused for its sequence before the callback ran, so no
    // copies would be attempted for a release that breaks a rule.
    EXPECT_EQ(asked, std::vector<std::string>{"fw-3"});
    const auto ready = [](const Release&) { return std::string(); };
    // Sequence 200 is taken although 300 came first: the release that could not be readied left
    // the limit at 100.
    EXPECT_EQ(keeper.Offer(Made("fw-2", 200, oldKey_), NOW, ready).outcome, Outcome::Taken);
    EXPECT_EQ(keeper.Current()->name, "fw-2");
}

// A release whose time is over stays the one the station has, for its sequence: an older release
// is no way back to writing, only a newer one is.
TEST_F(ReleaseKeeperTest, ExpiredReleaseIsNotWrittenAndHoldsItsSequence) {
    const std::string kept = Path("station.release");
    const std::string v1 = Made("fw-1", 100, oldKey_, NOW + 60);
    ReleaseKeeper keeper({oldPublic_}, kept);
    ASSERT_EQ(keeper.Offer(v1, NOW).outcome, Outcome::Taken);

    ReleaseKeeper restarted({oldPublic_}, kept);
    // Loaded at exactly its end time, the release already counts as expired: the last valid second
    // is the one before. The outcome is not Refused, and the release still becomes the current
    // one.
    const ReleaseKeeper::Result loaded = restarted.LoadKept(NOW + 60);
    EXPECT_EQ(loaded.outcome, Outcome::Expired);
    EXPECT_EQ(loaded.verdict.broken, ReleaseRule::Expired);
    ASSERT_TRUE(restarted.Current());
    EXPECT_EQ(restarted.Current()->name, "fw-1");
    // One keeper took the release while it was valid, the other loaded it already expired; from
    // here on both must answer alike.
    for (auto* k : {&keeper, &restarted}) {
        // The broker gives the retained release again at every connection: nothing new.
        const ReleaseKeeper::Result again = k->Offer(v1, NOW + 60);
        // The text it already has is recognised before its expiry counts; otherwise each
        // reconnection would report a refusal.
        EXPECT_EQ(again.outcome, Outcome::Same) << again.verdict.reason;
        EXPECT_EQ(k->Offer(Made("fw-0", 99, oldKey_), NOW + 60).verdict.broken,
                  ReleaseRule::Sequence);
        // Both keepers share one kept file, and by the second pass it already holds sequence 101.
        // The second still takes the release, since it compares with the one it has in memory.
        EXPECT_EQ(k->Offer(Made("fw-2", 101, oldKey_), NOW + 60).outcome, Outcome::Taken);
        EXPECT_EQ(k->Current()->name, "fw-2");
    }
}

// The floor is the highest release taken, whatever became of the kept file since: deleted,
// replaced by an older release that is still valid, refused for a key taken away, a directory.
// No release at or below it is taken after a restart; the very release taken at it may be again.
TEST_F(ReleaseKeeperTest, FloorSurvivesWhatBecomesOfTheKeptFile) {
    const std::string kept = Path("station.release");
    const std::string v1 = Made("fw-1", 100, oldKey_);
    const std::string v2 = Made("fw-2", 200, oldKey_);
    const struct {
        const char* what;
        std::function<void()> change;  // to the kept file, after fw-1 then fw-2 were taken
        std::vector<ReleaseKey> keys;  // at the restart
        Outcome loaded;
        std::optional<ReleaseRule> loadBroken;
        const char* loadReason;
    } cases[] = {
        {"deleted", [&] { std::filesystem::remove(kept); }, {oldPublic_}, Outcome::None, {}, ""},
        {"replaced by the older release",
         [&] { Write("station.release", std::vector<uint8_t>(v1.begin(), v1.end())); },
         {oldPublic_},
         Outcome::Refused,
         ReleaseRule::Sequence,
         "its sequence 100 is not greater than 200, the release already taken"},
        {"refused for its key, taken away in a change of keys",
         [] {},
         {newPublic_},
         Outcome::Refused,
         ReleaseRule::Signature,
         "signature"},
        {"a directory",
         [&] {
             std::filesystem::remove(kept);
             std::filesystem::create_directory(kept);
         },
         {oldPublic_},
         Outcome::Refused,
         ReleaseRule::Format,
         "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(kept);
        std::filesystem::remove(kept + ".floor");
        {
            ReleaseKeeper keeper({oldPublic_}, kept);
            ASSERT_EQ(keeper.Offer(v1, NOW).outcome, Outcome::Taken);
            ASSERT_EQ(keeper.Offer(v2, NOW).outcome, Outcome::Taken);
        }
        c.change();
        ReleaseKeeper restarted(c.keys, kept);
        const ReleaseKeeper::Result loaded = restarted.LoadKept(NOW);
        EXPECT_EQ(loaded.outcome, c.loaded);
        EXPECT_EQ(loaded.verdict.broken, c.loadBroken) << loaded.verdict.reason;
        EXPECT_NE(loaded.verdict.reason.find(c.loadReason), std::string::npos)
            << loaded.verdict.reason;
        EXPECT_EQ(loaded.floorProblem, "");
        EXPECT_FALSE(restarted.Current());
        EXPECT_EQ(restarted.Floor().sequence, 200u);
        const bool oldKey = c.keys.front().name == oldPublic_.name;
        const Ed25519PrivateKey& key = oldKey ? oldKey_ : newKey_;
        // Below the floor, and at it with another release: refused, whatever key signs it.
        for (const std::string& older : {oldKey ? v1 : Made("fw-1n", 100, key),
                                         Made("fw-1b", 150, key), Made("fw-2b", 200, key)}) {
            const ReleaseKeeper::Result result = restarted.Offer(older, NOW);
            EXPECT_EQ(result.verdict.broken, ReleaseRule::Sequence) << result.verdict.reason;
            EXPECT_FALSE(restarted.Current());
        }
        // The very release taken at the floor comes back (the broker's retained one) where its
        // key still holds; a newer one is taken in any case.
        if (oldKey) {
            EXPECT_EQ(restarted.Offer(v2, NOW).outcome, Outcome::Taken);
            EXPECT_EQ(restarted.Offer(v2, NOW).outcome, Outcome::Same);
        }
        EXPECT_EQ(restarted.Offer(Made("fw-3", 300, key), NOW).outcome, Outcome::Taken);
        EXPECT_EQ(restarted.Floor().sequence, 300u);
        EXPECT_EQ(ReadText(kept + ".floor").find("{\"sequence\":300,\"name\":\"fw-3\""), 0u)
            << ReadText(kept + ".floor");
    }
}

// Without the floor file, the station's records and the kept release still witness the floor;
// a floor file that is not one is said, and the other witnesses hold.
TEST_F(ReleaseKeeperTest, OtherWitnessesHoldTheFloorWithoutItsFile) {
    const std::string kept = Path("station.release");
    const std::string v2 = Made("fw-2", 200, oldKey_);
    const ReleaseFloor recorded = ReleaseFloor::Of(*JudgeRelease(v2, {}).release);
    const struct {
        const char* what;
        const char* floorFile;  // null: none
        bool keptV2;
        bool records;
        const char* problem;
    } cases[] = {
        {"the records alone", nullptr, false, true, ""},
        {"the kept release alone (kept before the floor had a file)", nullptr, true, false, ""},
        {"a floor file that is not one, and the records", "{\"sequence\":\"x\"}", false, true,
         "not a release floor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(kept);
        std::filesystem::remove(kept + ".floor");
        if (c.floorFile) {
            Write("station.release.floor",
                  std::vector<uint8_t>(c.floorFile, c.floorFile + std::strlen(c.floorFile)));
        }
        if (c.keptV2) {
            Write("station.release", std::vector<uint8_t>(v2.begin(), v2.end()));
        }
        ReleaseKeeper keeper({oldPublic_}, kept);
        std::filesystem::remove(Path("report.jsonl"));
        EXPECT_EQ(keeper.RaiseFloorFromRecords(Path("report.jsonl")), "") << "no report yet";
        if (c.records) {
            const std::string line =
                "{\"time\":\"2026-12-16T08:00:00.000Z\",\"port\":\"/dev/"
                "ttyUSB0\",\"image\":\"fw-2\","
                "\"sha256\":\"" +
                recorded.sha256 +
                "\",\"status\":\"Updating firmware...Done\","
                "\"exit\":0,\"seconds\":0.7,\"release\":{\"name\":\"fw-2\",\"sequence\":200,"
                "\"sha256\":\"" +
                recorded.sha256 + "\"}}\n";
            Write("report.jsonl", std::vector<uint8_t>(line.begin(), line.end()));
            EXPECT_EQ(keeper.RaiseFloorFromRecords(Path("report.jsonl")), "");
            EXPECT_EQ(keeper.Floor().sequence, 200u);
        }
        const ReleaseKeeper::Result loaded = keeper.LoadKept(NOW);
        EXPECT_NE(loaded.floorProblem.find(c.problem), std::string::npos) << loaded.floorProblem;
        EXPECT_EQ(keeper.Offer(Made("fw-1", 100, oldKey_), NOW).verdict.broken,
                  ReleaseRule::Sequence);
        EXPECT_EQ(keeper.Offer(Made("fw-2x", 200, oldKey_), NOW).verdict.broken,
                  ReleaseRule::Sequence);
        EXPECT_NE(keeper.Offer(v2, NOW).outcome, Outcome::Refused);
        // Taken once more, it is in the floor file from then on.
        std::optional<ReleaseFloor> floor;
        std::string error;
        ASSERT_TRUE(ReadReleaseFloor(kept + ".floor", floor, error)) << error;
        ASSERT_TRUE(floor);
        EXPECT_EQ(floor->sequence, 200u);
        EXPECT_EQ(floor->sha256, recorded.sha256);
    }
}
