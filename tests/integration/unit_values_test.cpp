// One unit's values by hand: check prints the image a unit would get, write sends it and records
// the values; each image checked against one the test makes itself (a bit-wise CRC, sha256sum).
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "integration/sim_process.h"
#include "support/images.h"
#include "support/test_files.h"
#include "support/bitwise_crc.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// The unit's image as the test makes it: serial at 0x120 (12 bytes ASCII), mac at 0x130.
std::vector<uint8_t> UnitImage(std::vector<uint8_t> image, bool firmware, const char* serial,
                               const std::vector<uint8_t>& mac) {
    // Clears the whole field before the copy, so a serial shorter than 12 bytes is padded with
    // zeros: "SN20240001" has 10 characters, which leaves 0x12A and 0x12B zero. The serial must
    // not exceed 12 bytes and the image must reach at least 0x136, as nothing here checks either.
    std::memset(&image[0x120], 0, 12);
    std::memcpy(&image[0x120], serial, std::strlen(serial));
    std::copy(mac.begin(), mac.end(), image.begin() + 0x130);
    // The CRC has to come after both fields are in place: 0x120 and 0x130 lie inside the range it
    // covers for either kind of image.
    if (firmware) {
        // Firmware: the sum runs from byte 256 to the end and goes low byte first into bytes 14
        // and 15, which lie outside that range.
        const uint16_t crc = BitwiseCrc(&image[256], image.size() - 256);
        image[14] = static_cast<uint8_t>(crc);
        image[15] = static_cast<uint8_t>(crc >> 8);
    } else {
        // Program: the sum runs from byte 4 to the end and goes low byte first into bytes 0 and 1,
        // so storing it does not change what was summed.
        const uint16_t crc = BitwiseCrc(&image[4], image.size() - 4);
        image[0] = static_cast<uint8_t>(crc);
        image[1] = static_cast<uint8_t>(crc >> 8);
    }
    return image;
}

// The same layout as UnitImage, in the command's form of name@offset:length:kind. The offsets here
// and there must change together, or the images stop matching.
const std::vector<std::string> FIELDS = {"--unit-field", "serial@0x120:12:ascii", "--unit-field",
                                         "mac@0x130:6:mac"};

}  // namespace

class UnitValuesByHand : public TempDirTest {};

// Runs both kinds of image through check and then write. Both commands are held to the same
// expected bytes, so a difference between the printed image and the sent one shows up too.
TEST_F(UnitValuesByHand, CheckAndWriteGiveTheUnitsImage) {
    const std::vector<uint8_t> mac = {0x02, 0x00, 0x5E, 0x10, 0x00, 0x2A};
    for (const bool firmware : {false, true}) {
        SCOPED_TRACE(firmware ? "firmware" : "program");
        const std::vector<uint8_t> plain =
            firmware ? FirmwareImage(Pattern(1500, 40)) : ProgramImage(Pattern(1500, 41));
        const std::string image = Write("image.bin", plain);
        // Kept as a file as well, since Sha256Sum works on a path.
        const std::string expected =
            Write("expected.bin", UnitImage(plain, firmware, "SN20240001", mac));
        const std::vector<uint8_t> expectedBytes = ReadFile(expected);
        // Reads the CRC back low byte first: bytes 0x34, 0x12 would give 0x1234.
        const uint16_t crc = firmware ? expectedBytes[14] | expectedBytes[15] << 8
                                      : expectedBytes[0] | expectedBytes[1] << 8;
        std::vector<std::string> args = {"check", "--json", image};
        args.insert(args.end(), FIELDS.begin(), FIELDS.end());
        // The mac is in lower case here and in upper case for write below; both must be reported
        // in upper case, so the report does not depend on how it was typed.
        args.insert(args.end(),
                    {"--value", "serial=SN20240001", "--value", "mac=02:00:5e:10:00:2a"});
        const CliResult check = RunCli(dir_ / "check", args);
        ASSERT_EQ(check.exitCode, 0) << check.err;
        const Json told = Json::parse(check.out);
        EXPECT_EQ(told["crc"], crc);
        EXPECT_EQ(told["sha256"], Sha256Sum(dir_, expected));
        EXPECT_EQ(told["values"], (Json{{"serial", "SN20240001"}, {"mac", "02:00:5E:10:00:2A"}}));

        SimProcess sim(dir_ / (firmware ? "sim-f" : "sim-p"), {"--once"});
        // Each kind gets its own report, because the file is parsed below as one JSON document and
        // a second record in it would make the parse fail.
        const std::string report = Path(firmware ? "f.jsonl" : "p.jsonl");
        args = {"write", image, "--quiet", "--report", report, "--port", sim.device};
        args.insert(args.end(), FIELDS.begin(), FIELDS.end());
        args.insert(args.end(),
                    {"--value", "serial=SN20240001", "--value", "mac=02:00:5E:10:00:2A"});
        const CliResult write = RunCli(dir_ / "write", args);
        ASSERT_EQ(write.exitCode, 0) << write.err;
        EXPECT_EQ(sim.Received(), expectedBytes);
        const Json record = Json::parse(ReadText(report));
        // The recorded hash is compared with that of the bytes the simulator took in, not with the
        // hash of the plain image file.
        EXPECT_EQ(record["sha256"], Sha256Sum(dir_, sim.OutPath()));
        EXPECT_EQ(record["values"], told["values"]);
    }
}

// A value or a field that cannot be: nothing is sent, and the command says why.
TEST_F(UnitValuesByHand, RefusedBeforeThePortIsOpened) {
    // 608 bytes: the 8 byte header and 600 of pattern, enough to hold both fields, the last of
    // which ends at 0x135.
    const std::string image = Write("image.bin", ProgramImage(Pattern(600, 42)));
    const struct {
        const char* what;
        // Appended after FIELDS, so serial and mac are declared in each case and a row gives only
        // values, or a further field as the last one does with id.
        std::vector<std::string> args;
        int exit;
        const char* said;
    } cases[] = {
        {"a serial longer than its field",
         {"--value", "serial=SN2024000100001", "--value", "mac=02:00:5E:10:00:2A"},
         1,
         "is 15 bytes long, the field 12"},
        {"a field without a value", {"--value", "serial=SN1"}, 1, "mac@0x130:6:mac has no value"},
        {"a value of no field",
         {"--value", "serial=SN1", "--value", "mac=02:00:5E:10:00:2A", "--value", "ip=1"},
         1,
         "no unit field is named \"ip\""},
        {"a field on the CRC's own bytes",
         {"--unit-field", "id@0:4:u32le", "--value", "id=7", "--value", "serial=SN1", "--value",
          "mac=02:00:5E:10:00:2A"},
         2,
         "outside the bytes the program image's CRC covers (8 to 607)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case, so the log count below speaks of this command alone.
        SimProcess sim(dir_ / "sim", {"--once"});
        std::vector<std::string> args = {"write", image, "--quiet", "--port", sim.device};
        args.insert(args.end(), FIELDS.begin(), FIELDS.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, c.exit);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // The simulator's log holds only its start: not a frame came.
        EXPECT_EQ(sim.LogLines().size(), 1u) << "the port was written";
    }
}

// A signed release written by hand: judged as release check judges it, its own fields given their
// values; a release refused or a field without its value sends nothing.
TEST_F(UnitValuesByHand, WriteTakesASignedReleaseAndItsFields) {
    const std::vector<uint8_t> plain = ProgramImage(Pattern(1500, 43));
    const std::string image = Write("image.bin", plain);
    // Two key pairs: line.pem signs the release, while other.pub is a well-formed public key that
    // did not sign it.
    const std::string key = Path("line.pem"), pub = Path("line.pub"), other = Path("other.pub");
    ASSERT_EQ(RunCli(dir_ / "run", {"release", "key", "-o", key, "--public", pub}).exitCode, 0);
    ASSERT_EQ(RunCli(dir_ / "run", {"release", "key", "-o", Path("other.pem"), "--public", other})
                  .exitCode,
              0);
    const std::string release = Path("release.json");
    std::vector<std::string> make = {"release", "make",  image, "--name", "p-7",  "--sequence",
                                     "7",       "--key", key,   "-o",     release};
    // The fields are declared when the release is made, so the write commands below pass values
    // but no --unit-field.
    make.insert(make.end(), FIELDS.begin(), FIELDS.end());
    ASSERT_EQ(RunCli(dir_ / "run", make).exitCode, 0);
    const std::vector<uint8_t> expected =
        UnitImage(plain, false, "SN20240007", {0x02, 0x00, 0x5E, 0x10, 0x00, 0x2A});
    const std::vector<std::string> both = {"--value", "serial=SN20240007", "--value",
                                           "mac=02:00:5E:10:00:2A"};
    const struct {
        const char* what;
        std::string key;
        std::vector<std::string> values;
        int exit;
        const char* said;
    } cases[] = {
        {"a good release", pub, both, 0, ""},
        {"a signature of another key", other, both, 2, "refused (signature)"},
        {"a field without a value",
         pub,
         {"--value", "serial=SN20240007"},
         1,
         "mac@0x130:6:mac has no value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SimProcess sim(dir_ / "sim", {"--once"});
        const std::string report = Path("report.jsonl");
        // The good case runs first and leaves a report; without this removal the refused cases
        // would find that file and fail the check that none exists.
        std::filesystem::remove(report);
        // No image is named on the line: the release is what leads the command to it.
        std::vector<std::string> args = {"write",   "--release", release, "--key",  c.key,
                                         "--quiet", "--report",  report,  "--port", sim.device};
        args.insert(args.end(), c.values.begin(), c.values.end());
        const CliResult r = RunCli(dir_ / "cli", args);
        ASSERT_EQ(r.exitCode, c.exit) << r.err;
        // An empty text is found in any string, so for the good case this check passes whatever
        // stderr holds.
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        if (c.exit != 0) {
            EXPECT_EQ(sim.LogLines().size(), 1u) << "the port was written";
            EXPECT_FALSE(std::filesystem::exists(report));
            continue;
        }
        EXPECT_EQ(sim.Received(), expected);
        const Json record = Json::parse(ReadText(report));
        EXPECT_EQ(record["image"], release);
        // The two hashes in the record differ: this one is of the bytes sent, with serial and mac
        // filled in, and the one under release is of the plain image that was signed.
        EXPECT_EQ(record["sha256"], Sha256Sum(dir_, sim.OutPath()));
        EXPECT_EQ(record["values"], (Json{{"serial", "SN20240007"}, {"mac", "02:00:5E:10:00:2A"}}));
        EXPECT_EQ(record["release"]["name"], "p-7");
        EXPECT_EQ(record["release"]["sequence"], 7);
        EXPECT_EQ(record["release"]["sha256"], Sha256Sum(dir_, image));
    }
}
