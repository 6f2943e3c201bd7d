// zorvane-cli release key, make and check, against keys and checks made by the openssl command:
// the canonical form as the README states it, rebuilt with jq, is what is signed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "integration/sim_process.h"
#include "release/base64.h"
#include "support/images.h"
#include "support/test_files.h"

using namespace testing_support;

namespace {

// Runs zorvane-cli next to the openssl and jq commands on the same files and compares what they
// say. A test makes a key, builds a release with "release make", then hands the result to the
// other tool or back to "release check". The helpers turn a release file into the two inputs
// openssl needs, the signed bytes and the raw signature. Steps pass data on through named files
// under dir_, so their order matters.
class ReleaseCliTest : public TempDirTest {
  protected:
    // Runs capture their output through the same two files in dir_ / "run". RunProgram waits for
    // the program and copies the text into the result, so an earlier result stays valid after the
    // next run.
    CliResult Run(std::vector<std::string> all) { return RunProgram(dir_ / "run", std::move(all)); }

    // An Ed25519 key pair made by openssl: the private key's path; the public half beside it.
    std::string OpensslKey(const std::string& name) {
        const std::string key = Path(name + ".pem");
        // EXPECT rather than ASSERT: a fatal gtest check returns without a value, which a function
        // returning a string cannot do.
        EXPECT_EQ(
            Run({"/usr/bin/openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).exitCode, 0);
        EXPECT_EQ(
            Run({"/usr/bin/openssl", "pkey", "-in", key, "-pubout", "-out", Path(name + ".pub")})
                .exitCode,
            0);
        return key;
    }

    // The canonical form of a release file as another tool makes it: the document without its
    // signature, compact, keys as they stand.
    std::string Canonical(const std::string& release) {
        // -j drops the line end jq would add and -c the spaces between tokens. The signature
        // covers exact bytes, so a single extra one would make it fail.
        const CliResult jq = Run({"/usr/bin/jq", "-jc", "del(.signature)", release});
        EXPECT_EQ(jq.exitCode, 0) << jq.err;
        return jq.out;
    }

    // The raw signature bytes, since openssl's -sigfile reads binary and not base64. Expects a
    // release whose signature field is valid base64.
    std::string Signature(const std::string& release) {
        const auto document = nlohmann::json::parse(ReadText(release));
        const auto bytes = *zorvane::DecodeBase64(document["signature"].get<std::string>());
        return std::string(bytes.begin(), bytes.end());
    }

    // The length comes from the string, not from a terminator, so a NUL inside the text reaches
    // the file, as hidden.json needs.
    void WriteText(const std::string& name, const std::string& text) {
        Write(name, std::vector<uint8_t>(text.begin(), text.end()));
    }
};

}  // namespace

// Made with an openssl key, checked by openssl; signed by openssl, checked by zorvane-cli.
TEST_F(ReleaseCliTest, SignaturesAgreeWithOpenssl) {
    const std::string image = Write("fw.bin", FirmwareImage(Pattern(3000, 5)));
    const std::string key = OpensslKey("line");
    const CliResult made = RunCli(
        dir_ / "run", {"release", "make", image, "--name", "fw-2.4.1", "--key", key, "--sequence",
                       "42", "--valid-until", "2099-01-01T00:00:00Z", "-o", Path("r.json")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("Release fw-2.4.1, sequence 42\n"), std::string::npos) << made.out;

    WriteText("canonical", Canonical(Path("r.json")));
    WriteText("signature", Signature(Path("r.json")));
    // -rawin hands openssl the whole message instead of a digest made beforehand; Ed25519 signs
    // the message itself.
    const CliResult verified =
        Run({"/usr/bin/openssl", "pkeyutl", "-verify", "-pubin", "-inkey", Path("line.pub"),
             "-rawin", "-in", Path("canonical"), "-sigfile", Path("signature")});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    // The same release signed again by openssl with another key.
    const std::string other = OpensslKey("other");
    ASSERT_EQ(Run({"/usr/bin/openssl", "pkeyutl", "-sign", "-inkey", other, "-rawin", "-in",
                   Path("canonical"), "-out", Path("other.sig")})
                  .exitCode,
              0);
    // ordered_json keeps the keys in file order. The plain json type sorts them, which could
    // change the canonical bytes and break the new signature. The indent from dump(2) does no
    // harm, as the canonical form is compact.
    auto document = nlohmann::ordered_json::parse(ReadText(Path("r.json")));
    const std::vector<uint8_t> otherSignature = ReadFile(Path("other.sig"));
    document["signature"] = zorvane::EncodeBase64(otherSignature.data(), otherSignature.size());
    WriteText("resigned.json", document.dump(2));

    // With several keys one that holds is enough: r.json with other.pub and line.pub passes and
    // the output names line.pub. Exit code 2 means the release was read but refused.
    const struct {
        const char* release;
        std::vector<std::string> keys;
        int exitCode;
        const char* says;
    } checks[] = {
        {"r.json", {"line.pub"}, 0, "Signature: holds for "},
        {"r.json",
         {"other.pub"},
         2,
         "refused (signature): its signature does not hold for the key"},
        {"r.json", {"other.pub", "line.pub"}, 0, "line.pub (key "},
        {"resigned.json", {"other.pub"}, 0, "other.pub (key "},
        {"resigned.json", {"line.pub"}, 2, "refused (signature)"},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(std::string(c.release) + " " + c.keys.back());
        std::vector<std::string> args = {"release", "check", Path(c.release)};
        for (const std::string& k : c.keys) {
            args.insert(args.end(), {"--key", Path(k)});
        }
        const CliResult checked = RunCli(dir_ / "run", args);
        EXPECT_EQ(checked.exitCode, c.exitCode) << checked.err;
        // Both streams are searched together, so a row need not say which one carries its text.
        EXPECT_NE((checked.out + checked.err).find(c.says), std::string::npos)
            << checked.out << checked.err;
        // Expected for refused releases too: the image is described whatever the signature gives.
        // The 3000 pattern bytes make an image of 3256 bytes.
        EXPECT_NE(checked.out.find("Firmware image, 3256 bytes, SHA-256 "), std::string::npos);
    }
}

// Makes a key, reads it back with openssl, then asks for the same path again. The second run must
// fail with exit code 3 and leave the first key in place.
TEST_F(ReleaseCliTest, KeyIsOwnersAloneAndNeverReplaced) {
    const std::string key = Path("k.pem");
    const CliResult made = RunCli(dir_ / "run", {"release", "key", "-o", key});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct stat info {};
    ASSERT_EQ(stat(key.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds, leaving the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string pem = ReadText(key);
    // Standard PEM both halves: openssl reads the key and gives the public half printed.
    const CliResult pub = Run({"/usr/bin/openssl", "pkey", "-in", key, "-pubout"});
    ASSERT_EQ(pub.exitCode, 0) << pub.err;
    // Compares the whole output, so without --public the command may print the public half and
    // nothing else.
    EXPECT_EQ(pub.out, made.out);

    const CliResult again = RunCli(dir_ / "run", {"release", "key", "-o", key});
    EXPECT_EQ(again.exitCode, 3);
    EXPECT_NE(again.err.find("a file of that name is already there"), std::string::npos);
    // Compared with the text read before the second run; an exit code alone would not show that
    // the key survived.
    EXPECT_EQ(ReadText(key), pem);

    // Its release checks with the public half written by --public.
    ASSERT_EQ(
        RunCli(dir_ / "run", {"release", "key", "-o", Path("k2.pem"), "--public", Path("k2.pub")})
            .exitCode,
        0);
    const std::string image = Write("p.bin", ProgramImage(Pattern(500, 1)));
    ASSERT_EQ(RunCli(dir_ / "run", {"release", "make", image, "--name", "p-1", "--key",
                                    Path("k2.pem"), "-o", Path("r.json")})
                  .exitCode,
              0);
    const CliResult checked =
        RunCli(dir_ / "run", {"release", "check", Path("r.json"), "--key", Path("k2.pub")});
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
}

// One row per refusal, with its exit code: 1 for an option or key that cannot be used, 2 for
// contents that are refused, 3 for a file that cannot be read.
TEST_F(ReleaseCliTest, RefusalsSayWhy) {
    const std::string key = OpensslKey("line");
    const std::string good = Write("p.bin", ProgramImage(Pattern(500, 1)));
    std::vector<uint8_t> broken = ProgramImage(Pattern(500, 1));
    // One flipped bit in an otherwise good image, so the row can fail only for the damage.
    broken[100] ^= 1;
    const std::string bad = Write("bad.bin", broken);
    ASSERT_EQ(RunCli(dir_ / "run",
                     {"release", "make", good, "--name", "p-1", "--key", key, "-o", Path("r.json")})
                  .exitCode,
              0);
    // Changes one bit of the image and encodes it again, so the file is still JSON with valid
    // base64. The signature covers the image as well, yet the reason expected is the digest.
    auto tampered = nlohmann::ordered_json::parse(ReadText(Path("r.json")));
    auto data = *zorvane::DecodeBase64(tampered["image"]["data"].get<std::string>());
    data[200] ^= 0x10;
    tampered["image"]["data"] = zorvane::EncodeBase64(data.data(), data.size());
    WriteText("tampered.json", tampered.dump());
    // The first 100 characters end before the closing brace, so no JSON document is complete.
    WriteText("truncated.json", ReadText(Path("r.json")).substr(0, 100));
    // Bytes after the document that the JSON reader would stop before.
    WriteText("hidden.json", ReadText(Path("r.json")) + std::string(1, '\0') + "{\"more\":1}");
    // The same key twice: it is the number of PEM blocks that is refused, not a difference between
    // them.
    WriteText("two-keys.pub", ReadText(Path("line.pub")) + ReadText(Path("line.pub")));
    // A folder exists under its name but cannot be read as a file, unlike none.json, which is not
    // there at all.
    std::filesystem::create_directory(Path("folder.json"));

    const std::string out = Path("out.json");
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{"make", bad, "--name", "p-1", "--key", key, "-o", out}, 2, "Invalid flash file"},
        {{"make", good, "--name", "p\"1", "--key", key, "-o", out}, 1, "--name: "},
        {{"make", good, "--name", "p-1", "--key", Path("line.pub"), "-o", out},
         1,
         "it is a public key, not a private one"},
        {{"make", good, "--name", "p-1", "--key", key, "--valid-until", "2026-12-16 13:00", "-o",
          out},
         1,
         "is not a time in the form"},
        {{"make", good, "--name", "p-1", "--key", key, "--valid-until", "2001-01-01T00:00:00Z",
          "-o", out},
         1,
         "before it begins"},
        {{"make", good, "--name", "p-1", "--key", key, "--sequence", "0", "-o", out},
         1,
         "from 1 to"},
        {{"check", Path("tampered.json"), "--key", Path("line.pub")}, 2, "refused (digest)"},
        {{"check", Path("truncated.json"), "--key", Path("line.pub")},
         2,
         "refused (format): not a release: it is not JSON"},
        {{"check", Path("r.json"), "--key", key}, 1, "it is a private key"},
        {{"check", Path("none.json"), "--key", Path("line.pub")}, 3, "none.json"},
        {{"check", Path("hidden.json"), "--key", Path("line.pub")},
         2,
         "refused (format): not a release: it holds a NUL byte"},
        {{"check", Path("r.json"), "--key", Path("two-keys.pub")}, 1, "it holds 2 PEM blocks"},
        {{"check", Path("folder.json"), "--key", Path("line.pub")}, 3, "is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = {"release"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult result = RunCli(dir_ / "run", args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // The make rows share this path, so a file left by one refused run would fail the rows
        // after it too.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}
