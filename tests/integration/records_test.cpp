// Production records: the image's SHA-256 as check shows it, and the report a write appends to.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "integration/sim_process.h"
#include "support/elapsed.h"
#include "support/images.h"
#include "support/test_files.h"

using namespace testing_support;
using SystemClock = std::chrono::system_clock;

namespace {

// A value of a flat JSON object: a string (unescaped), or a number or null as written.
struct Value {
    // Kept beside the text so that the string "null" and a bare null, or "3" and 3, compare as
    // different values.
    bool isString = false;
    std::string text;
    bool operator==(const Value&) const = default;
};
Value Str(const std::string& text) {
    return {true, text};
}
// The text must be spelled as the JSON library dumps it, since the comparison is of text and not
// of numeric value.
Value Raw(const std::string& text) {
    return {false, text};
}
// GoogleTest uses this operator to print a value when a comparison fails; the quotes show whether
// it was a string.
std::ostream& operator<<(std::ostream& out, const Value& v) {
    return out << (v.isString ? "\"" + v.text + "\"" : v.text);
}

// The keys and values of one line holding a flat JSON object, in order; empty for anything else,
// such as a line torn by another writer.
std::optional<std::vector<std::pair<std::string, Value>>> ParseFlatObject(const std::string& s) {
    // The last argument turns exceptions off: bad input gives a discarded value, which is not an
    // object and so ends in nullopt. The ordered type keeps the keys as they stand in the line,
    // which the checks of key order need.
    const nlohmann::ordered_json object = nlohmann::ordered_json::parse(s, nullptr, false);
    if (!object.is_object()) {
        return std::nullopt;
    }
    std::vector<std::pair<std::string, Value>> fields;
    for (const auto& [key, value] : object.items()) {
        // An array or object inside the record makes the whole line count as not flat, instead of
        // being flattened to text.
        if (value.is_structured()) {
            return std::nullopt;
        }
        fields.emplace_back(key,
                            value.is_string() ? Str(value.get<std::string>()) : Raw(value.dump()));
    }
    return fields;
}

// Both the names and their order are part of the check. ReadRecords takes the last field as the
// id, so "id" has to stay at the end.
const std::vector<std::string> RECORD_KEYS = {
    "time",         "host",   "port", "image",   "sha256", "kind", "bytes",  "blocks",
    "acknowledged", "status", "exit", "seconds", "bay",    "unit", "device", "id"};

using Record = std::map<std::string, Value>;

// The third group must start with the version digit 7 and the fourth with 8, 9, a or b, the
// variant bits of a standard UUID.
const std::regex UUID_V7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// Every line of a report, each checked to be one whole record with exactly the keys, in order.
std::vector<Record> ReadRecords(const std::string& path) {
    std::vector<Record> records;
    // Uniqueness is checked within one call, that is, across the records of one report.
    std::set<std::string> ids;
    std::istringstream in(ReadText(path));
    for (std::string line; std::getline(in, line);) {
        const auto fields = ParseFlatObject(line);
        EXPECT_TRUE(fields) << "not one JSON object: " << line;
        // The failure is already noted, so reading goes on and the remaining lines of the report
        // are checked as well.
        if (!fields) {
            continue;
        }
        std::vector<std::string> keys;
        for (const auto& [key, value] : *fields) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, RECORD_KEYS) << line;
        // Each record its own UUIDv7.
        const Value id = fields->back().second;
        EXPECT_TRUE(id.isString && std::regex_match(id.text, UUID_V7)) << line;
        // insert reports false in second when the id was in the set already.
        EXPECT_TRUE(ids.insert(id.text).second) << "an id seen twice: " << line;
        // The order of the keys is lost in the map, which is why it is compared before this step.
        records.emplace_back(fields->begin(), fields->end());
    }
    return records;
}

// The record printed on its own line right after message, checked to be one whole record with
// exactly the keys, in order; nullopt when message is not there or no record follows it.
std::optional<Record> RecordAfter(const std::string& err, const std::string& message) {
    const size_t at = err.find(message);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    // The record must begin at the very next character, so the message passed in has to include
    // its own line end.
    const std::string rest = err.substr(at + message.size());
    const size_t end = rest.find('\n');
    const auto fields = ParseFlatObject(rest.substr(0, end));
    // A record without a line end after it is refused even if it parses, because it would not be a
    // whole line.
    if (end == std::string::npos || !fields) {
        return std::nullopt;
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : *fields) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, RECORD_KEYS);
    return Record(fields->begin(), fields->end());
}

// "2025-03-14T09:26:53.589Z" as a time point; nullopt when it is not that form.
std::optional<SystemClock::time_point> ParseTime(const std::string& text) {
    int y, mo, d, h, mi, sec, ms;
    char z = 0;
    // sscanf ignores whatever follows its last conversion and accepts shorter numbers, so the
    // length of 24 is what rules out trailing text and missing digits. All eight conversions must
    // succeed, the last one taking the Z.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &y, &mo, &d, &h, &mi, &sec, &ms,
                    &z) != 8 ||
        z != 'Z') {
        return std::nullopt;
    }
    using namespace std::chrono;
    // The date becomes a count of days on the system clock's calendar, in UTC, and the time of day
    // is added to it: for the example above, 9 h, 26 min, 53 s and 589 ms.
    const sys_days day{year{y} / month{static_cast<unsigned>(mo)} / static_cast<unsigned>(d)};
    return day + hours{h} + minutes{mi} + seconds{sec} + milliseconds{ms};
}

std::string HostName() {
    // The buffer is zeroed and its last byte is kept out of the call, so the name is terminated
    // even if it fills all the space offered.
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    // Each search starts again from the beginning, so the replacement must not contain the text
    // being replaced, or the loop would not end. Empty search text leaves the input unchanged.
    for (size_t at; !what.empty() && (at = text.find(what)) != std::string::npos;) {
        text.replace(at, what.size(), with);
    }
    return text;
}

}  // namespace

class Records : public TempDirTest {};

TEST_F(Records, CheckShowsTheSha256OfTheBytesRead) {
    const std::vector<uint8_t> program = ProgramImage(Pattern(1000, 21));
    std::vector<uint8_t> longer = program;  // a valid image, then more than 64 KiB in all
    const std::vector<uint8_t> tail = Pattern(70000, 22);
    longer.insert(longer.end(), tail.begin(), tail.end());
    const std::string shortFile = Write("short.bin", program);
    const std::string longFile = Write("long.bin", longer);
    // Exactly the first 64 KiB of the long file. Its hash is the one expected for the long file,
    // which shows that check hashes the bytes it reads and not the whole file.
    const std::string head = Write("head.bin", {longer.begin(), longer.begin() + 65536});

    const struct {
        std::string image, sameAs;
    } cases[] = {{shortFile, shortFile}, {longFile, head}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // The expected value comes from a separate helper and not from the command under test; the
        // length check after it stops the test if that helper gave no full hash of 64 hex digits.
        const std::string expected = Sha256Sum(dir_ / "sum", c.sameAs);
        ASSERT_EQ(expected.size(), 64u);
        const CliResult json = RunCli(dir_ / "cli", {"check", "--json", c.image});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        ASSERT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1) << json.out;
        const auto fields = ParseFlatObject(json.out);
        ASSERT_TRUE(fields) << json.out;
        // Comparing the last pair also fixes the position: the hash is the final key of check's
        // JSON, as it is the last line of its text output.
        EXPECT_EQ(fields->back(), std::make_pair(std::string("sha256"), Str(expected))) << json.out;
        const CliResult text = RunCli(dir_ / "cli", {"check", c.image});
        EXPECT_EQ(text.LastLine(), "SHA-256: " + expected);
    }
    // Without this difference the long case would prove nothing, since hashing the whole file
    // would give the same result as hashing its head.
    EXPECT_NE(Sha256Sum(dir_ / "sum", longFile), Sha256Sum(dir_ / "sum", head));
}

// One port, every outcome: one record each, and stdout and stderr as they are without a report.
TEST_F(Records, OneRecordPerWriteWhateverTheOutcome) {
    // A name that needs escaping and is not ASCII, kept as given in the record.
    const std::string program = Write("Prüf \"1\"\\a.bin", ProgramImage(Pattern(700, 23)));
    const std::string firmware = Write("fw.bin", FirmwareImage(Pattern(1000, 24)));
    // Eight bytes that are no valid image. The file can still be read, so its record has a hash
    // while kind, bytes and blocks are null.
    const std::string invalid = Write("invalid.bin", {1, 2, 3, 4, 5, 6, 7, 8});
    std::vector<uint8_t> longer = ProgramImage(Pattern(300, 25));
    const std::vector<uint8_t> tail = Pattern(70000, 26);
    longer.insert(longer.end(), tail.begin(), tail.end());
    const std::string longFile = Write("long.bin", longer);
    const std::string head = Write("head.bin", {longer.begin(), longer.begin() + 65536});
    const std::string missing = Path("gone.bin");
    const std::string folder = Path("folder.bin");
    std::filesystem::create_directory(folder);

    // One outcome of a write and the record it must leave. The fields from kind to exit are
    // compared directly with the record's keys.
    struct Case {
        const char* name;
        std::string image;
        // An empty list of flags still starts a simulator; only nullopt leaves the port absent.
        std::optional<std::vector<std::string>> sim;  // its flags; none: a port that is not there
        // Names the file whose hash is expected and not the hash itself. For the long image that
        // is its first 64 KiB, although only 308 bytes of it are the program.
        std::string hashOf;                           // empty: "sha256" is null
        Value kind, bytes, blocks;
        uint32_t acknowledged;
        std::string status;
        int exit;
    };
    const Value null = Raw("null");
    // The sizes fit blocks of 256 bytes with the last one partly filled: 708 bytes take 3 blocks,
    // 1256 take 5 and 308 take 2. In the error case the simulator is started with --ack-first 2,
    // so the record has 2 of 5 blocks acknowledged.
    const std::vector<Case> cases = {
        {"done",
         program,
         {{}},
         program,
         Str("program"),
         Raw("708"),
         Raw("3"),
         3,
         "Writing...Done",
         0},
        {"error",
         firmware,
         {{"--ack-first", "2"}},
         firmware,
         Str("firmware"),
         Raw("1256"),
         Raw("5"),
         2,
         "Updating firmware...Error",
         5},
        {"invalid", invalid, {{}}, invalid, null, null, null, 0, "Invalid flash file", 2},
        {"no port, longer than 64 KiB", longFile, std::nullopt, head, Str("program"), Raw("308"),
         Raw("2"), 0, "Cannot open COM port", 4},
        {"missing file", missing, {{}}, "", null, null, null, 0, missing + " was not found.", 3},
        {"a folder", folder, {{}}, "", null, null, null, 0, folder + " is a directory.", 3},
    };
    const std::string report = Path("report.jsonl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult runs[2];
        // The run without a report comes first, and the flag serves as the index: runs[0] is
        // without a report and runs[1] is with one.
        for (const bool withReport : {false, true}) {
            // Declared inside the loop so that each run gets a fresh simulator, which ends with
            // the run. It stays null when the case wants a port that is not there.
            std::unique_ptr<SimProcess> sim;
            std::string port = Path("no-tty");
            if (c.sim) {
                sim = std::make_unique<SimProcess>(dir_ / "sim", *c.sim);
                port = sim->device;
            }
            std::vector<std::string> args = {"write", "--quiet", "--port", port, c.image};
            if (withReport) {
                // The option goes right after "write", ahead of the other arguments.
                args.insert(args.begin() + 1, {"--report", report});
            }
            // Clears what the previous case left, so that one record in the file can only come
            // from this run. Removing a file that does not exist is not an error.
            std::filesystem::remove(report);
            const auto before = SystemClock::now();
            const auto t0 = std::chrono::steady_clock::now();
            CliResult& r = runs[withReport];
            r = RunCli(dir_ / "cli", args);
            const double took = Since(t0);
            // Each run has its own simulator and so may have another device name. Putting one word
            // in its place lets the output of the two runs be compared exactly.
            r.out = Replace(r.out, port, "PORT");
            r.err = Replace(r.err, port, "PORT");
            EXPECT_EQ(r.exitCode, c.exit) << r.err;
            if (!withReport) {
                EXPECT_FALSE(std::filesystem::exists(report));
                continue;
            }
            const std::vector<Record> records = ReadRecords(report);
            ASSERT_EQ(records.size(), 1u) << ReadText(report);
            // A copy that is not const, because the map's operator[] may insert. A missing key
            // would give an empty value, but ReadRecords has already compared the keys.
            Record record = records.front();
            const std::optional<SystemClock::time_point> time = ParseTime(record["time"].text);
            ASSERT_TRUE(time) << record["time"];
            // The record's time has milliseconds only. Without rounding down, a start at .5897 s
            // would seem later than a correct record of .589 s.
            EXPECT_GE(*time, std::chrono::floor<std::chrono::milliseconds>(before));
            EXPECT_LE(*time, SystemClock::now());
            EXPECT_EQ(record["host"], Str(HostName()));
            EXPECT_EQ(record["port"], Str(port));
            EXPECT_EQ(record["image"], Str(c.image));
            EXPECT_EQ(record["sha256"],
                      c.hashOf.empty() ? null : Str(Sha256Sum(dir_ / "sum", c.hashOf)));
            EXPECT_EQ(record["kind"], c.kind);
            EXPECT_EQ(record["bytes"], c.bytes);
            EXPECT_EQ(record["blocks"], c.blocks);
            EXPECT_EQ(record["acknowledged"], Raw(std::to_string(c.acknowledged)));
            EXPECT_EQ(record["status"], Str(c.status));
            EXPECT_EQ(record["exit"], Raw(std::to_string(c.exit)));
            const double seconds = std::stod(record["seconds"].text);
            EXPECT_GE(seconds, 0.0);
            // The bound is measured around the whole command on a steady clock, so the write
            // inside it cannot have taken longer, even if the system clock is changed meanwhile.
            EXPECT_LE(seconds, took);
            EXPECT_EQ(record["unit"], null);
            EXPECT_EQ(record["device"], null);  // a pseudo-terminal is no USB adapter
        }
        // Checked once both runs are done: asking for a report must not change what the user sees,
        // for successes and failures alike.
        EXPECT_EQ(runs[1].out, runs[0].out);
        EXPECT_EQ(runs[1].err, runs[0].err);
    }
}

TEST_F(Records, SeveralPortsOneRecordEach) {
    const std::string image = Write("fw.bin", FirmwareImage(Pattern(600, 27)));  // 4 blocks
    // One simulator acknowledges the blocks and the other never does; with the absent port this
    // gives three different outcomes in a single command.
    SimProcess good(dir_ / "good", {"--once"}), silent(dir_ / "silent", {"--no-ack"});
    const std::string absent = Path("no-tty");
    const std::string report = Path("report.jsonl");
    const CliResult r =
        RunCli(dir_ / "cli", {"write", "--quiet", "--report", report, "--port", good.device,
                              "--port", silent.device, "--port", absent, image});
    // The ports end with 0, 5 and 4, and the command as a whole with 5.
    EXPECT_EQ(r.exitCode, 5) << r.err;

    const Value sha = Str(Sha256Sum(dir_ / "sum", image));
    // Keyed by port, because the writers run side by side and the order of their records in the
    // report is not fixed.
    std::map<std::string, Record> byPort;
    for (Record& record : ReadRecords(report)) {
        EXPECT_EQ(record["image"], Str(image));
        EXPECT_EQ(record["sha256"], sha);
        EXPECT_EQ(record["kind"], Str("firmware"));
        // 600 bytes of pattern plus the 256 that the firmware image adds; every port must report
        // the same size, since all were given the same image.
        EXPECT_EQ(record["bytes"], Raw("856"));
        EXPECT_EQ(record["blocks"], Raw("4"));
        EXPECT_EQ(record["host"], Str(HostName()));
        EXPECT_TRUE(ParseTime(record["time"].text)) << record["time"];
        byPort[record["port"].text] = record;
    }
    ASSERT_EQ(byPort.size(), 3u);
    const struct {
        std::string port, status, acknowledged, exit;
    } expected[] = {{good.device, "Updating firmware...Done", "4", "0"},
                    {silent.device, "Updating firmware...Error", "0", "5"},
                    {absent, "Cannot open COM port", "0", "4"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.port);
        Record& record = byPort[e.port];
        EXPECT_EQ(record["status"], Str(e.status));
        EXPECT_EQ(record["acknowledged"], Raw(e.acknowledged));
        EXPECT_EQ(record["exit"], Raw(e.exit));
    }
    // The silent controller's port waited out its 2 s read timeout; the absent one did not: of two
    // writers started together (each's start counts in its seconds, long on a busy machine), it
    // ended at least a second sooner.
    const double silentSeconds = std::stod(byPort[silent.device]["seconds"].text);
    // Slightly below the 2 s timeout, to leave room for how the time is measured and rounded.
    EXPECT_GT(silentSeconds, 1.9);
    EXPECT_LT(std::stod(byPort[absent]["seconds"].text), silentSeconds - 1.0);

    // An image the parent cannot read: no writer starts, and each port still has its record.
    std::filesystem::remove(report);
    const std::string missing = Path("gone.bin");
    const CliResult gone = RunCli(dir_ / "cli", {"write", "--report", report, "--port", good.device,
                                                 "--port", absent, missing});
    EXPECT_EQ(gone.exitCode, 3);
    // The whole of stderr is compared, so the message must appear once for the command and not
    // once per port, while the report still gets a record for each.
    EXPECT_EQ(gone.err, missing + " was not found.\n");
    std::set<std::string> ports;
    for (Record& record : ReadRecords(report)) {
        ports.insert(record["port"].text);
        EXPECT_EQ(record["sha256"], Raw("null"));
        EXPECT_EQ(record["kind"], Raw("null"));
        EXPECT_EQ(record["status"], Str(missing + " was not found."));
        EXPECT_EQ(record["exit"], Raw("3"));
    }
    EXPECT_EQ(ports, (std::set<std::string>{good.device, absent}));
}

// Eight writer processes finishing together into one report: a whole line each, none torn.
TEST_F(Records, EightWritersShareOneReport) {
    const std::vector<uint8_t> image = ProgramImage(Pattern(2000, 28));  // 8 blocks
    const std::string report = Path("report.jsonl");
    // Owned through pointers and kept alive until the end of the test, since the writers use the
    // device names while they run.
    std::vector<std::unique_ptr<SimProcess>> sims;
    std::vector<std::string> images;
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        sims.push_back(
            std::make_unique<SimProcess>(dir_ / ("sim" + n), std::vector<std::string>{"--once"}));
        // A file each, since a writer holds its image unshared; long names make long lines,
        // which a torn append would show.
        images.push_back(Write(n + std::string(150, 'x') + ".bin", image));
    }
    std::vector<std::future<CliResult>> writers;
    for (size_t i = 0; i < 8; ++i) {
        // The async policy starts each command on its own thread at once instead of waiting for
        // get(). i is captured by value because the loop changes it while the threads run; sims
        // and images are by reference and are no longer changed.
        writers.push_back(std::async(std::launch::async, [&, i] {
            return RunCli(
                dir_ / ("cli" + std::to_string(i)),
                {"write", "--quiet", "--report", report, "--port", sims[i]->device, images[i]});
        }));
    }
    std::set<std::string> expectedPorts;
    for (size_t i = 0; i < 8; ++i) {
        // get() waits for the command to end, so the report is read only after all eight are done.
        const CliResult r = writers[i].get();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        expectedPorts.insert(sims[i]->device);
    }
    const std::string text = ReadText(report);
    // Counting line ends finds a lost or split line; ReadRecords then checks that each line is one
    // whole record with an id of its own.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8);
    std::set<std::string> ports;
    for (Record& record : ReadRecords(report)) {
        ports.insert(record["port"].text);
        EXPECT_EQ(record["status"], Str("Writing...Done"));
        EXPECT_EQ(record["acknowledged"], Raw("8"));
    }
    // As a set, since the order in which the writers finish is not fixed.
    EXPECT_EQ(ports, expectedPorts);
}

// A port name that is not UTF-8: the console shows it as given, the record and what a writer
// process says of it have U+FFFD for the byte.
TEST_F(Records, APortNameThatIsNotUtf8) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 31)));
    const std::string report = Path("report.jsonl");
    // The byte 0xFF cannot occur in UTF-8. The second name has the three bytes of U+FFFD in its
    // place, as JSON text has to be valid Unicode.
    const std::string given = Path("tty\xff"), replaced = Path("tty\xEF\xBF\xBD");
    const std::string other = Path("no-tty");
    // Two ports are given so that the lines on the console carry a "[port]" prefix, which is where
    // the name as given is looked for.
    const CliResult r = RunCli(
        dir_ / "cli", {"write", "--report", report, "--port", given, "--port", other, image});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.out.find("[" + given + "] Cannot open COM port\n"), std::string::npos) << r.out;
    // Both forms meet in one line: the prefix has the original byte, and the message after it has
    // the replacement.
    EXPECT_NE(r.err.find("[" + given + "] There is no device " + replaced + "."), std::string::npos)
        << r.err;
    std::set<std::string> ports;
    for (Record& record : ReadRecords(report)) {
        ports.insert(record["port"].text);
    }
    EXPECT_EQ(ports, (std::set<std::string>{replaced, other}));
}

// --unit names the unit of a single write in its record, whatever the write's outcome.
TEST_F(Records, AUnitLabelGoesIntoTheRecord) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 32)));
    const std::string report = Path("report.jsonl");
    SimProcess sim(dir_ / "sim", {"--once"});
    // Spaces, a slash, quotes and a letter outside ASCII are all allowed in a label, and must come
    // back unchanged once the JSON is parsed.
    const std::string label = "SN 2024/01-17 \"Prüf\"";
    const struct {
        std::string port;
        int exit;
    } cases[] = {{sim.device, 0}, {Path("no-tty"), 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        const CliResult r = RunCli(dir_ / "cli", {"write", "--quiet", "--report", report, "--unit",
                                                  label, "--port", c.port, image});
        EXPECT_EQ(r.exitCode, c.exit) << r.err;
    }
    // The report is not removed between the two runs, so this also shows that a second write
    // appends to it and keeps the first record.
    const std::vector<Record> records = ReadRecords(report);
    ASSERT_EQ(records.size(), 2u);
    for (Record record : records) {
        EXPECT_EQ(record["unit"], Str(label));
        EXPECT_EQ(record["device"], Raw("null"));
    }
}

// A label that cannot name one unit ends the command before any port is opened.
TEST_F(Records, UnitLabelUsageErrors) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 33)));
    const std::string report = Path("report.jsonl");
    SimProcess sim(dir_ / "sim", {});
    const struct {
        const char* name;
        std::vector<std::string> args;
        // A part of the expected message, looked for anywhere in stderr. In the arguments,
        // literals such as "SN\x7f" and "1" are kept apart because a hex escape takes in every hex
        // digit that follows it. The label of 129 bytes is one over the limit, and \xc2\x85 is
        // valid UTF-8 but encodes the control character U+0085.
        std::string error;
    } cases[] = {
        {"empty", {"--unit", "", "--port", sim.device}, "--unit: A unit's label cannot be empty."},
        {"tab", {"--unit", "SN\t1", "--port", sim.device}, "control characters"},
        {"line feed", {"--unit", "SN1\n", "--port", sim.device}, "control characters"},
        {"delete",
         {"--unit",
          "SN\x7f"
          "1",
          "--port", sim.device},
         "control characters"},
        {"C1 control",
         {"--unit",
          "SN\xc2\x85"
          "1",
          "--port", sim.device},
         "control characters"},
        {"no UTF-8",
         {"--unit",
          "SN\xff"
          "4",
          "--port", sim.device},
         "must be UTF-8 text"},
        {"longer than a label may be",
         {"--unit", std::string(129, 'A'), "--port", sim.device},
         "cannot be longer than 128 bytes"},
        {"several ports",
         {"--unit", "SN1", "--port", sim.device, "--port", Path("no-tty")},
         "--unit names one unit: give it with one --port."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"write", "--report", report};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The image is valid and goes last, so the label or the number of ports is the only thing
        // wrong with the command.
        args.push_back(image);
        const CliResult r = RunCli(dir_ / "cli", args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // The label is judged before the report is opened, so not even an empty file is left behind.
    EXPECT_FALSE(std::filesystem::exists(report));
    // Gives the simulator time to note a frame if one had been sent; counting at once could miss
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.CountEvents("frame"), 0u);
}

TEST_F(Records, AReportThatCannotBeOpenedStopsTheWriteBeforeItStarts) {
    SimProcess sim(dir_ / "sim", {});
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 29)));
    const std::string report = Path("no-such-folder/report.jsonl");
    // The same error is expected for an image that exists and for one that does not, so the report
    // is opened before the image is looked at.
    for (const std::string& file : {image, Path("gone.bin")}) {
        SCOPED_TRACE(file);
        const CliResult r =
            RunCli(dir_ / "cli", {"write", "--report", report, "--port", sim.device, file});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err,
                  "Cannot open the report file " + report + ": No such file or directory.\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sim.CountEvents("frame"), 0u);
}

// A write that succeeded but whose record was lost fails, so the line notices; a failed write keeps
// its own code.
TEST_F(Records, ARecordThatCannotBeAppendedFailsTheWrite) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 30)));
    SimProcess sim(dir_ / "sim", {});
    const struct {
        std::string port;
        // A successful write turns into 3 when its record is lost, while the absent port keeps its
        // own 4.
        int exit;
        const char* status;
    } cases[] = {{sim.device, 3, "Writing...Done"}, {Path("no-tty"), 4, "Cannot open COM port"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // /dev/full can be opened, but every write to it fails with "No space left on device". The
        // write therefore starts normally, and the failure comes only when the record is appended.
        const CliResult r = RunCli(
            dir_ / "cli", {"write", "--quiet", "--report", "/dev/full", "--port", c.port, image});
        EXPECT_EQ(r.exitCode, c.exit);
        // The status shown still tells how the write itself went, so a lost record does not hide
        // that the device was written.
        EXPECT_EQ(r.LastLine(), c.status);
        EXPECT_NE(r.err.find("The record of " + c.port +
                             " did not go whole into the report file /dev/full: No space left on "
                             "device.\n"),
                  std::string::npos)
            << r.err;
        // Then the record itself, to be added by hand.
        std::optional<Record> record = RecordAfter(r.err, "/dev/full: No space left on device.\n");
        ASSERT_TRUE(record) << r.err;
        EXPECT_EQ((*record)["status"], Str(c.status));
    }
}

// Several ports: each lost record is on stderr whole, after why, with its port.
TEST_F(Records, SeveralPortsRecordsThatCannotBeAppendedAreOnStderr) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 33)));
    SimProcess sim(dir_ / "sim", {});
    const std::string absent = Path("no-tty");
    const CliResult r = RunCli(dir_ / "cli", {"write", "--quiet", "--report", "/dev/full", "--port",
                                              sim.device, "--port", absent, image});
    // The write that succeeded but lost its record does not hide the absent port's code 4.
    EXPECT_EQ(r.exitCode, 4) << r.err;
    const struct {
        std::string port, status;
    } cases[] = {{sim.device, "Writing...Done"}, {absent, "Cannot open COM port"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        std::optional<Record> record =
            RecordAfter(r.err, "[" + c.port + "] The record of " + c.port +
                                   " did not go whole into the report file /dev/full: No space "
                                   "left on device.\n");
        ASSERT_TRUE(record) << r.err;
        EXPECT_EQ((*record)["port"], Str(c.port));
        EXPECT_EQ((*record)["status"], Str(c.status));
    }
}

// The report on a file system of its own (a small tmpfs), filled to its last bytes.
class RecordsOnAFullDisk : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        if (geteuid() != 0) {
            // A skip in SetUp leaves the test body out, but TearDown still runs, which is why
            // mounted_ is needed.
            GTEST_SKIP() << "mounting a tmpfs needs root";
        }
        disk_ = dir_ / "disk";
        std::filesystem::create_directory(disk_);
        // The small size, 16 pages of 4 KiB, lets Fill use up the space quickly and keeps the full
        // disk away from the rest of the system.
        const CliResult mount = RunProgram(
            dir_ / "mount", {"/usr/bin/mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", disk_});
        if (mount.exitCode != 0) {
            GTEST_SKIP() << "mount is not allowed here: " << mount.err;
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            // The unmount comes before the base class's teardown, because the mount point lies
            // inside the test's own folder.
            const CliResult umount = RunProgram(dir_ / "mount", {"/usr/bin/umount", disk_});
            EXPECT_EQ(umount.exitCode, 0) << umount.err;
        }
        TempDirTest::TearDown();
    }

    // Takes every block left, so that the disk's only room is what the report's last page has.
    void Fill() {
        const int fd = open((disk_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        // Writes until the system takes nothing more; a full disk ends the loop with an error
        // result.
        while (write(fd, block.data(), block.size()) > 0) {
        }
        close(fd);
        struct statvfs info;
        ASSERT_EQ(statvfs(disk_.c_str(), &info), 0);
        // Confirms that no free block is left. Otherwise the record could go into a new page and
        // the test would not meet a full disk.
        ASSERT_EQ(info.f_bfree, 0u);
    }

    std::filesystem::path disk_;
    // True only after a successful mount, so a skipped test does not try to unmount anything.
    bool mounted_ = false;
};

// A record that does not fit is taken out again: the report keeps only whole lines, the write
// fails, and stderr has the record whole, after why, to be added by hand.
TEST_F(RecordsOnAFullDisk, ARecordThatDoesNotFitIsOnStderrWhole) {
    const std::string image = Write("p.bin", ProgramImage(Pattern(100, 32)));
    const struct {
        const char* name;
        // The names of the 16 keys alone need more than 100 bytes, so with that much room a record
        // can be written only in part; with 0 left, the append fails outright.
        size_t room;  // bytes left in the report's last page
        std::string why;
    } cases[] = {
        {"room for part of it", 100,
         "the system took only part of it, and that part was taken out again."},
        {"no room at all", 0, "No space left on device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string report = (disk_ / (std::string(c.name) + ".jsonl")).string();
        // Frees the pages that the previous case filled, so that this case's report can be written
        // at all.
        std::filesystem::remove(disk_ / "filler");
        // Whole lines up to the room left in the page: the first takes what 100s leave over.
        const size_t size = 4096 - c.room;
        // For a room of 100 the size is 3996: the first line gets 195 letters and a line end, 196
        // bytes, and 38 lines of 100 bytes make up the rest. For no room it is 4096, with 39 such
        // lines.
        std::string before(100 + size % 100 - 1, 'a');
        before += '\n';
        for (size_t n = before.size(); n < size; n += 100) {
            before += std::string(99, 'b') + '\n';
        }
        ASSERT_EQ(before.size(), size);
        Write(report, std::vector<uint8_t>(before.begin(), before.end()));
        // The report has to be written first: its page is then already taken, and what is left in
        // that page is the only space on the disk.
        Fill();

        SimProcess sim(dir_ / ("sim" + std::to_string(c.room)), {});
        const CliResult r = RunCli(
            dir_ / "cli", {"write", "--quiet", "--report", report, "--port", sim.device, image});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_EQ(r.LastLine(), "Writing...Done");
        // Compared byte for byte: the part of the record that did fit must be gone, and the
        // earlier lines untouched.
        EXPECT_EQ(ReadText(report), before);

        const std::string message = "The record of " + sim.device +
                                    " did not go whole into the report file " + report + ": " +
                                    c.why + "\n";
        std::optional<Record> record = RecordAfter(r.err, message);
        // The record on stderr has to be complete even though the report took only part of it or
        // nothing.
        ASSERT_TRUE(record) << r.err;
        EXPECT_EQ((*record)["port"], Str(sim.device));
        EXPECT_EQ((*record)["status"], Str("Writing...Done"));
        EXPECT_EQ((*record)["host"], Str(HostName()));
    }
}
