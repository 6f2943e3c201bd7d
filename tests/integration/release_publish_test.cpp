// zorvane-cli release publish against a real mosquitto: the release retained once the broker has
// acknowledged it, and a clear failure when the broker cannot be reached or refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "integration/mosquitto_process.h"
#include "integration/sim_process.h"
#include "support/images.h"
#include "support/test_files.h"

using namespace testing_support;

namespace {

// Gives each test its own broker and a signed release, then runs "release publish" against them.
// SetUp starts mosquitto with the user rel, writes that user's password file, and has zorvane-cli
// make a key pair and r.json. Publish builds the command line, and the tests read the topic back
// with Retained to see what the broker really holds. As the fixture is made anew for each test, a
// topic starts out empty.
class ReleasePublishTest : public TempDirTest {
  protected:
    void SetUp() override {
        // An override replaces the base class's SetUp, so it is called here, before dir_ is used.
        TempDirTest::SetUp();
        broker_ = std::make_unique<MosquittoProcess>(
            dir_ / "broker", std::vector<std::pair<std::string, std::string>>{{"rel", "rel-pw"}});
        // Seven bytes for a password of six: the broker knows it without the line end, so
        // publishing works only if the line end is not taken as part of it.
        Write("rel-pw", {'r', 'e', 'l', '-', 'p', 'w', '\n'});
        chmod(Path("rel-pw").c_str(), 0600);
        const std::string key = Path("line.pem");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its key
        // or release.
        ASSERT_EQ(RunCli(dir_ / "run", {"release", "key", "-o", key, "--public", Path("line.pub")})
                      .exitCode,
                  0);
        const std::string image = Write("fw.bin", FirmwareImage(Pattern(20000, 9)));
        ASSERT_EQ(RunCli(dir_ / "run", {"release", "make", image, "--name", "fw-2.4.1", "--key",
                                        key, "-o", Path("r.json")})
                      .exitCode,
                  0);
    }

    // Port 0 stands for the fixture's broker; another value aims at a port where it does not
    // listen. passwordFile is a name in the test folder, while file is a full path. The arguments
    // in more go last, as with --key.
    CliResult Publish(const std::string& file, const std::string& topic,
                      std::vector<std::string> more = {}, uint16_t port = 0,
                      const std::string& passwordFile = "rel-pw") {
        std::vector<std::string> args = {
            "release",
            "publish",
            file,
            "--mqtt",
            "mqtt://127.0.0.1:" + std::to_string(port ? port : broker_->Port()),
            "--mqtt-user",
            "rel",
            "--mqtt-password-file",
            Path(passwordFile),
            "--topic",
            topic};
        args.insert(args.end(), more.begin(), more.end());
        return RunCli(dir_ / "run", args);
    }

    std::unique_ptr<MosquittoProcess> broker_;
};

}  // namespace

TEST_F(ReleasePublishTest, RetainedOnceTheBrokerHasIt) {
    const CliResult published =
        Publish(Path("r.json"), "plant/rel/release", {"--key", Path("line.pub")});
    ASSERT_EQ(published.exitCode, 0) << published.err;
    EXPECT_NE(published.out.find("Signature: holds for " + Path("line.pub")), std::string::npos);
    EXPECT_NE(published.out.find(
                  "Published: the broker mqtt://127.0.0.1:" + std::to_string(broker_->Port()) +
                  " holds fw-2.4.1 on plant/rel/release (retained)"),
              std::string::npos)
        << published.out;
    // Byte for byte what the file holds (mosquitto_sub adds a line end), and a reader that comes
    // later gets it: retained, and kept over a restart of the broker (QoS 1, persistence).
    broker_->Stop();
    broker_->Start();
    EXPECT_EQ(Retained(dir_, broker_->Port(), "plant/rel/release"),
              ReadText(Path("r.json")) + "\n");

    // Without --key all but the signature is judged, and it says so.
    const CliResult unchecked = Publish(Path("r.json"), "plant/rel/release");
    // A missing --key is no error: the release is published all the same.
    EXPECT_EQ(unchecked.exitCode, 0) << unchecked.err;
    EXPECT_NE(unchecked.out.find("Signature: not checked (no --key)"), std::string::npos);
}

TEST_F(ReleasePublishTest, NothingIsSentThatAStationWouldRefuse) {
    std::string text = ReadText(Path("r.json"));
    // Both names have 8 characters and only the first match changes, so the file stays valid JSON
    // with an intact image. What no longer holds is the signature.
    text.replace(text.find("fw-2.4.1"), 8, "fw-2.4.2");
    Write("renamed.json", std::vector<uint8_t>(text.begin(), text.end()));
    // A sound key pair that did not sign r.json, for the row where the file is good and the key is
    // the wrong one.
    ASSERT_EQ(RunCli(dir_ / "run",
                     {"release", "key", "-o", Path("other.pem"), "--public", Path("other.pub2")})
                  .exitCode,
              0);
    const struct {
        std::string file;
        std::vector<std::string> more;
        int exitCode;
        const char* says;
    } cases[] = {
        {Path("renamed.json"), {"--key", Path("line.pub")}, 2, "refused (signature)"},
        {Path("r.json"), {"--key", Path("other.pub2")}, 2, "refused (signature)"},
        {Path("r.json"), {"--key", Path("line.pem")}, 1, "it is a private key"},
        {Path("missing.json"), {}, 3, "missing.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.says);
        const CliResult result = Publish(c.file, "plant/rel/release", c.more);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    }
    // One look after the loop covers all rows, because a release sent by any of them would still
    // be retained.
    EXPECT_EQ(Retained(dir_, broker_->Port(), "plant/rel/release"), "");
}

TEST_F(ReleasePublishTest, UnreachableOrRefusingBrokerFails) {
    Write("wrong-pw", {'x', '\n'});
    chmod(Path("wrong-pw").c_str(), 0600);
    // Exit code 4 means no connection, whether the port is closed or the login fails; 5 means the
    // broker was reached but refused the release; 1 is a topic that cannot be published to, as
    // MQTT allows wildcards only in subscriptions.
    const struct {
        const char* what;
        std::string topic;
        std::string passwordFile;
        uint16_t port;
        int exitCode;
        std::string says;
    } cases[] = {
        {"nothing listens", "plant/rel/release", "rel-pw", FreeLoopbackPort(), 4,
         "(connection refused). Nothing was published."},
        {"a wrong password", "plant/rel/release", "wrong-pw", 0, 4,
         "no connection to the broker mqtt://127.0.0.1:" + std::to_string(broker_->Port()) +
             " (refused: "},
        {"a topic the ACL refuses", "plant/other/release", "rel-pw", 0, 5,
         "refused the release on plant/other/release: not authorised"},
        {"a wildcard topic", "plant/+/release", "rel-pw", 0, 1, "--topic plant/+/release: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult result = Publish(Path("r.json"), c.topic, {}, c.port, c.passwordFile);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // The option of this command is --topic, so a message naming --mqtt-topic would send the
        // user to the wrong one.
        EXPECT_EQ(result.err.find("--mqtt-topic"), std::string::npos) << result.err;
        EXPECT_EQ(result.out.find("Published"), std::string::npos);
    }
    EXPECT_EQ(Retained(dir_, broker_->Port(), "plant/other/release"), "");
}
