// Reading production records back: times, lines of every record version, the filters and the
// quick look that spares a parse, the line splitting and the yield summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/append_only_file.h"
#include "records/record_query.h"
#include "records/recorded_release.h"
#include "records/records_source.h"
#include "records/write_record.h"
#include "support/test_files.h"

using namespace zorvane;

namespace {

// Written in lower case; the filter test below makes its upper and mixed case forms of SHA_B to
// show that case does not matter.
const std::string SHA_A = "eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e";
const std::string SHA_B = "5c1f0e3b2a9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b";

// A record line of today's version, from the writer itself.
std::string Today(const std::string& time, const std::string& bay, std::optional<std::string> unit,
                  const std::string& sha256, int exitCode) {
    WriteRecord record;
    // The parsed time is dereferenced unchecked, so callers must pass a time that ParseUtcTime
    // takes.
    record.time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(*ParseUtcTime(time)));
    record.host = "line3-station2";
    // The port is the same in each record, so a record made with an empty bay is found under
    // /dev/ttyUSB0, as the unnamed cases below expect.
    record.port = "/dev/ttyUSB0";
    record.image = "fw.bin";
    record.sha256 = sha256;
    record.plan = ImagePlan{};
    record.status = exitCode == 0 ? "Updating firmware...Done" : "Updating firmware...Error";
    record.exitCode = exitCode;
    record.seconds = 0.25;
    record.bay = bay;
    record.unit = std::move(unit);
    record.device = UsbIdentity{"0403", "6001", "A50285BI", "1-1.2"};
    // The line ends with the record's closing brace and has no line end. Tests below rely on this
    // when they insert a field before the last character or drop it to add one.
    return FormatRecord(record);
}

// The first record version: no bay, unit or device.
std::string First(const std::string& time, const std::string& port, const std::string& sha256,
                  int exitCode) {
    // The arguments are pasted in without escaping, so they must be plain text that needs none.
    // The time starts at offset 9, right after {"time":", where the line test looks for it.
    return R"({"time":")" + time + R"(","host":"h","port":")" + port +
           R"(","image":"fw.bin","sha256":")" + sha256 +
           R"(","kind":"firmware","bytes":3280,"blocks":13,"acknowledged":13,"status":"s","exit":)" +
           std::to_string(exitCode) + R"(,"seconds":0.262})";
}

// Keeps what a scanner reports, in the order of the calls, for comparison as plain text. A skipped
// line becomes its number, a space and the reason, such as "2 longer than any record".
struct Collected final : RecordVisitor {
    // The line is copied into a string of its own, so it can be compared after the scan has moved
    // on.
    void Matched(const RecordView& record) override { lines.emplace_back(record.line); }
    void Skipped(size_t lineNumber, const char* why) override {
        skipped.push_back(std::to_string(lineNumber) + " " + why);
    }
    std::vector<std::string> lines;
    std::vector<std::string> skipped;
};

}  // namespace

// A date alone means midnight UTC: 2025-06-02 gives 1748822400000, and 08:14:03 on that day is
// 29643 seconds later, 1748852043000. Fractions are scaled to milliseconds and cut, not rounded:
// .5 gives 500 and .51299 gives 512. Days are checked against the calendar, so February 29 is
// taken in 2024 and refused in 2025.
TEST(RecordQuery, UtcTimes) {
    const struct {
        const char* text;
        std::optional<int64_t> ms;
    } cases[] = {
        {"1970-01-01T00:00:00.000Z", 0},
        {"2025-06-02T08:14:03.512Z", 1748852043512},
        {"2025-06-02T08:14:03Z", 1748852043000},
        {"2025-06-02", 1748822400000},
        {"2024-02-29T23:59:59.999Z", 1709251199999},
        {"2025-06-02T08:14:03.5Z", 1748852043500},
        {"2025-06-02T08:14:03.51299Z", 1748852043512},
        {"2025-06-02T08:14:03", std::nullopt},  // no Z: local time is not taken
        {"2025-06-02T08:14:03.512", std::nullopt},
        {"2025-06-02T08:14Z", std::nullopt},
        {"2025-06-02T08:14:03.Z", std::nullopt},
        {"2025-06-02T08:14:03.5xZ", std::nullopt},
        {"2025-06-02 08:14:03Z", std::nullopt},
        {"2025-02-29", std::nullopt},
        {"2025-13-01", std::nullopt},
        {"2025-06-02T24:00:00Z", std::nullopt},
        {"2025-06-02T08:60:00Z", std::nullopt},
        {"2025-06-02T08:14:60Z", std::nullopt},
        {"2025-6-2", std::nullopt},
        {"2025-06-02Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both sides are optional, so a refused text equals nullopt and is told apart from the
        // time 0 of the first case.
        EXPECT_EQ(ParseUtcTime(c.text), c.ms) << c.text;
    }
}

// Two faults are kept apart. NotJson is text that is not exactly one JSON value: a cut line, two
// records run together, plain words. NotRecord is valid JSON that lacks a record's shape: an array
// holding a record, a number, an event object, or a record with a required field missing or of the
// wrong type.
TEST(RecordQuery, LinesOfEveryVersionAndLinesThatAreNot) {
    const std::string today = Today("2025-06-02T08:14:03.512Z", "A1", "SN20240117", SHA_B, 5);
    std::string later = today;
    // Inserted before the closing brace, so the line stays one object with a field that today's
    // line lacks.
    later.insert(later.size() - 1, R"(,"id":"0190a3c2-7b1e-7c3d-9f00-1a2b3c4d5e6f")");
    // With no bay given, Bay() falls back to the port, which Today sets to /dev/ttyUSB0.
    const std::string unnamed = Today("2025-06-02T09:00:00.000Z", "", std::nullopt, SHA_B, 0);
    const struct {
        std::string line;
        LineFault fault;
        std::string bay = "", unit = "", sha256 = "";  // unit, sha256 "-": null
        int64_t exitCode = 0;
    } cases[] = {
        {First("2025-06-01T22:10:00.100Z", "/dev/ttyPLC1", SHA_A, 0), LineFault::None,
         "/dev/ttyPLC1", "-", SHA_A, 0},
        {R"({"time":"2025-06-02T00:00:00.000Z","host":"h","port":"/dev/ttyPLC1","image":"gone.bin","sha256":null,"kind":null,"bytes":null,"blocks":null,"acknowledged":0,"status":"gone.bin was not found.","exit":3,"seconds":0.000})",
         LineFault::None, "/dev/ttyPLC1", "-", "-", 3},
        {today, LineFault::None, "A1", "SN20240117", SHA_B, 5},
        {later, LineFault::None, "A1", "SN20240117", SHA_B, 5},
        {unnamed, LineFault::None, "/dev/ttyUSB0", "-", SHA_B, 0},
        {today + "\r", LineFault::None, "A1", "SN20240117", SHA_B, 5},
        {today.substr(0, 120), LineFault::NotJson},
        {today + today, LineFault::NotJson},
        {"station restarted at 10:02", LineFault::NotJson},
        {R"({"event":"plugged","bay":"A1"})", LineFault::NotRecord},
        {"[" + today + "]", LineFault::NotRecord},
        {"42", LineFault::NotRecord},
        // A record's field of the wrong type, or missing.
        {R"({"time":"yesterday","port":"p","image":"i","sha256":null,"status":"s","exit":0,"seconds":1})",
         LineFault::NotRecord},
        {R"({"time":"2025-06-02","port":"p","image":"i","sha256":null,"status":"s","exit":"0","seconds":1})",
         LineFault::NotRecord},
        {R"({"time":"2025-06-02","port":"p","image":{"name":"i"},"sha256":null,"status":"s","exit":0,"seconds":1})",
         LineFault::NotRecord},
        {R"({"time":"2025-06-02","port":"p","image":"i","sha256":null,"status":"s","exit":0})",
         LineFault::NotRecord},
        {R"({"time":"2025-06-02","port":"p","image":"i","sha256":null,"status":"s","exit":0,"seconds":1,"unit":7})",
         LineFault::NotRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        RecordView view;
        ASSERT_EQ(ParseRecord(c.line, view), c.fault);
        // The remaining fields of a faulty case are only defaults, so there is nothing to compare
        // the view with.
        if (c.fault != LineFault::None) {
            continue;
        }
        // The view holds the whole line as it was given, including the trailing carriage return of
        // one case.
        EXPECT_EQ(view.line, c.line);
        EXPECT_EQ(view.Bay(), c.bay);
        // A null or absent field is told by its flag, not by an empty string; the dash stands for
        // that in the table.
        EXPECT_EQ(view.hasUnit ? view.unit : "-", c.unit);
        EXPECT_EQ(view.hasSha256 ? view.sha256 : "-", c.sha256);
        EXPECT_EQ(view.exitCode, c.exitCode);
        // Works because each good case starts with {"time":" (9 characters) followed by a time of
        // 24 characters. A good case with a shorter time or another first field would need a
        // different check.
        EXPECT_EQ(view.timeText, c.line.substr(9, 24));
        EXPECT_EQ(view.time, *ParseUtcTime(view.timeText));
    }
    // A view read again holds nothing of the line before.
    RecordView view;
    // This line has both a bay and a unit; the next one, read into the same view, has neither.
    ASSERT_EQ(ParseRecord(today, view), LineFault::None);
    ASSERT_EQ(ParseRecord(First("2025-06-01T22:10:00.100Z", "/dev/ttyPLC1", SHA_A, 0), view),
              LineFault::None);
    // Anything left over would show here as the unit SN20240117 and, in the next check, as the bay
    // A1.
    EXPECT_FALSE(view.hasUnit);
    EXPECT_EQ(view.Bay(), "/dev/ttyPLC1");
}

// Every filter against records of every version, and against lines that another writer could
// give (values spelled with escapes, an exit or a time given twice, an exit in another field); the
// quick look at the bytes never rules out a line that matches.
TEST(RecordQuery, Filters) {
    // Holds quotes and a non-ASCII letter, so its bytes in the record differ from the filter's
    // text; the match has to be made on the decoded value.
    const std::string tricky = "SN \"7\" ü";  // needs escaping, not ASCII
    const std::string mixed = "5C1f0E3b2A9d8C7b6A5f4E3d2C1b0A9f8E7d6C5b4A3f2E1d0C9b8A7f6E5d4C3b";
    const std::vector<std::string> lines = {
        First("2025-06-01T22:10:00.100Z", "/dev/ttyPLC1", SHA_A, 0),        // 0
        First("2025-06-01T23:59:59.999Z", "/dev/ttyPLC2", SHA_B, 5),        // 1
        Today("2025-06-02T00:00:00.000Z", "A1", "SN20240117", SHA_B, 5),    // 2
        Today("2025-06-02T08:15:10.000Z", "A1", "SN20240117", SHA_B, 0),    // 3
        Today("2025-06-02T09:00:00.000Z", "", std::nullopt, SHA_A, 0),      // 4
        Today("2025-06-02T11:00:00.000Z", "A2", tricky, SHA_B, 0),          // 5
        Today("2025-06-03T00:00:00.000Z", "A1", "SN20240117x", SHA_B, 5),   // 6
        Today("2025-06-03T00:00:00.001Z", "/dev/ttyPLC1", "A1", SHA_A, 0),  // 7
        R"({"time":"2025-06-04T00:00:00.000Z","port":"\/dev\/ttyUSB2","image":"fw.bin",)"
        R"("sha256":")" +
            mixed +
            R"(","status":"s","exit":0,"seconds":1,"bay":"B\u00e9\/1",)"
            R"("unit":"SN\u00E9"})",  // 8
        R"({"time":"2025-06-04T00:00:01.000Z","port":"p","image":"fw.bin","sha256":null,)"
        R"("status":"x,\"exit\":0,y","extra":{"a":1,"exit":0,"b":2},"exit":5,"seconds":1})",  // 9
        R"({"time":"2025-06-04T00:00:02.000Z","port":"p","image":"fw.bin","sha256":null,)"
        R"("status":"s","exit":0,"seconds":1,"exit":3})",  // 10
        R"({"time":"2020-01-01T00:00:00.000Z","port":"p","image":"fw.bin","sha256":null,)"
        R"("status":"s","exit":0,"seconds":1,"time":"2025-06-04T00:00:03.000Z"})",  // 11
        R"({"time":"2025-06-04T00:00:04.000Z","port":"p","image":"fw.bin","sha256":null,)"
        R"("status":"s","exit":0,"seconds":1,"\u0065xit":4})",  // 12
        R"({"time":"2025-06-05T00:00:00.000Z","port":"p","image":"fw-2","sha256":null,)"
        R"("status":"s","exit":0,"seconds":1,"id":null,)"
        R"("release":{"name":"fw-2","sequence":2,"sha256":"ab"}})",  // 13
        R"({"time":"2025-06-05T00:00:01.000Z","port":"p","image":"fw-2","sha256":null,)"
        R"("status":"s","exit":0,"seconds":1,"device":{"name":"fw-2"},)"
        R"("release":{"sequence":2,"n\u0061me":"fw-2.1","x":{"name":"fw-2"}}})",  // 14
        R"({"time":"2025-06-05T00:00:02.000Z","port":"p","image":"fw-2","sha256":null,)"
        R"("status":"s","exit":0,"seconds":1,"unit":"20240002",)"
        R"("values":{"mac":"02:00:5E:10:00:2A","serial":"20240001"}})",  // 15
        R"({"time":"2025-06-05T00:00:03.000Z","port":"p","image":"fw-2","sha256":null,)"
        R"("status":"s","exit":0,"seconds":1,"device":{"serial":"20240001"},)"
        R"("values":{"s\u0065rial":"20240002"}})",  // 16
    };
    std::string upper = SHA_B;
    for (char& c : upper) {
        // toupper is undefined for a negative value other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto at = [](const char* text) { return ParseUtcTime(text); };
    const struct {
        const char* name;
        RecordFilter filter;
        std::vector<size_t> matching;
    } cases[] = {
        {"none", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"unit", {.unit = "SN20240117"}, {2, 3}},
        {"unit escaped", {.unit = tricky}, {5}},
        {"unit spelled with \\u", {.unit = "SNé"}, {8}},
        {"unit not a bay", {.unit = "A1"}, {7}},
        {"sha256 upper", {.sha256 = upper}, {1, 2, 3, 5, 6, 8}},
        {"bay", {.bay = "A1"}, {2, 3, 6}},
        {"bay spelled with \\u and \\/", {.bay = "Bé/1"}, {8}},
        {"bay by port", {.bay = "/dev/ttyPLC1"}, {0, 7}},
        {"bay unnamed", {.bay = "/dev/ttyUSB0"}, {4}},
        {"since day",
         {.since = at("2025-06-02")},
         {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        {"since, the time given twice",
         {.since = at("2025-06-04T00:00:03Z")},
         {11, 12, 13, 14, 15, 16}},
        {"until day", {.until = at("2025-06-02")}, {0, 1}},
        {"window", {.since = at("2025-06-02T08:15:10Z"), .until = at("2025-06-03")}, {3, 4, 5}},
        {"failed", {.failed = true}, {1, 2, 6, 9, 10, 12}},
        // The release's own name, not an image's or another object's.
        {"release", {.release = "fw-2"}, {13}},
        {"release spelled with \\u", {.release = "fw-2.1"}, {14}},
        // A unit field's value in the values alone, not a device's serial or another field's.
        {"value", {.value = std::make_pair("serial", "20240001")}, {15}},
        {"value of another field", {.value = std::make_pair("mac", "20240001")}, {}},
        {"value spelled with \\u", {.value = std::make_pair("serial", "20240002")}, {16}},
        {"all at once",
         {.sha256 = SHA_B, .bay = "A1", .since = at("2025-06-02"), .failed = true},
         {2, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One matcher serves all lines of the case, so its answers must not depend on the lines it
        // has seen before.
        const RecordMatcher matcher(c.filter);
        std::vector<size_t> matching;
        for (size_t i = 0; i < lines.size(); ++i) {
            RecordView view;
            // Odd as some of them are, all lines are good records; a parse fault here would make
            // the indexes below meaningless.
            ASSERT_EQ(ParseRecord(lines[i], view), LineFault::None) << lines[i];
            if (matcher.Matches(view)) {
                matching.push_back(i);
                // Checked only for lines that match. The quick look may let a line through that
                // the full match then refuses, which costs a parse; ruling out a matching line
                // would lose a record.
                EXPECT_TRUE(matcher.MayMatch(lines[i])) << lines[i];
            }
        }
        EXPECT_EQ(matching, c.matching);
    }
    // The quick look does rule lines out.
    EXPECT_FALSE(RecordMatcher({.unit = "SN20240117"}).MayMatch(lines[6]));
    EXPECT_FALSE(RecordMatcher({.failed = true}).MayMatch(lines[0]));
    EXPECT_FALSE(RecordMatcher({.since = at("2025-06-02")}).MayMatch(lines[1]));
    EXPECT_FALSE(RecordMatcher({.until = at("2025-06-02")}).MayMatch(lines[2]));
    EXPECT_FALSE(RecordMatcher({.release = "fw-2"}).MayMatch(lines[0]));
    EXPECT_FALSE(
        RecordMatcher({.value = std::make_pair("serial", "20240001")}).MayMatch(lines[13]));
    // An escaped backslash before a 'u' (a Windows folder) spells nothing else.
    const std::string windows =
        R"({"time":"2025-06-02T00:00:00.000Z","port":"COM7","image":"C:\\Users\\u1\\fw.bin",)"
        R"("sha256":null,"status":"s","exit":0,"seconds":1})";
    EXPECT_FALSE(RecordMatcher({.unit = "SN20240117"}).MayMatch(windows));
    EXPECT_FALSE(RecordMatcher({.failed = true}).MayMatch(windows));
    EXPECT_FALSE(RecordMatcher({.since = at("2025-06-03")}).MayMatch(windows));
}

// Lines split anywhere across pieces give the same records and skipped lines, numbered in their
// file; the last line needs no line end, and a new file starts at line 1.
TEST(RecordQuery, ScannerSplitsLinesAnywhere) {
    // The text has six lines: a record, an empty line, a record cut after 80 bytes, plain words, a
    // record ended by CR LF, and a record with no line end. The empty line is neither matched nor
    // reported, but it is counted, so the cut one is number 3.
    const std::string record1 = Today("2025-06-02T08:14:03.512Z", "A1", "SN1", SHA_B, 0);
    const std::string record2 = First("2025-06-01T22:10:00.100Z", "/dev/ttyPLC1", SHA_A, 5);
    const std::string text = record1 + "\n" + "\n" + record2.substr(0, 80) + "\n" + "not json\r\n" +
                             record2 + "\r\n" + record1;
    const RecordMatcher all({});
    // Takes each piece size from 1 to 40 bytes, then steps of 97 (137, 234 and so on) up to the
    // text's length. The small sizes put a cut at every place in a line, between CR and LF too.
    for (size_t piece = 1; piece <= text.size(); piece += piece < 40 ? 1 : 97) {
        SCOPED_TRACE(piece);
        Collected seen;
        RecordScanner scanner(all, seen);
        // The same scanner reads the text twice, as two files.
        for (int file = 0; file < 2; ++file) {
            for (size_t at = 0; at < text.size(); at += piece) {
                // substr stops at the end of the text, so the last piece may be shorter.
                scanner.Feed(std::string_view(text).substr(at, piece));
            }
            // Without this the last record, which has no line end, would not be reported, and the
            // next file's first line would be joined to it.
            scanner.Finish();
        }
        // Only the LF ends a line; the CR stays in the line handed on and the record still parses.
        const std::vector<std::string> lines = {record1, record2 + "\r", record1};
        std::vector<std::string> twice = lines;
        twice.insert(twice.end(), lines.begin(), lines.end());
        EXPECT_EQ(seen.lines, twice);
        // The second file gives 3 and 4 again, not 9 and 10: the line count starts over after
        // Finish.
        const std::vector<std::string> skipped = {
            "3 not JSON (a torn or damaged line)", "4 not JSON (a torn or damaged line)",
            "3 not JSON (a torn or damaged line)", "4 not JSON (a torn or damaged line)"};
        EXPECT_EQ(seen.skipped, skipped);
    }
}

// The limit itself is still allowed. The line of x is one byte over and is reported as too long;
// the line of y has exactly MAX_LINE_BYTES and reaches the parser, which reports it as not JSON.
TEST(RecordQuery, ScannerSkipsLinesLongerThanAnyRecord) {
    const std::string record = Today("2025-06-02T08:14:03.512Z", "A1", "SN1", SHA_B, 0);
    const std::string text = record + "\n" + std::string(RecordScanner::MAX_LINE_BYTES + 1, 'x') +
                             "\n" + record + "\n" + std::string(RecordScanner::MAX_LINE_BYTES, 'y');
    // Once in pieces of 4096 bytes and once as a single piece, so the limit must hold for a line
    // gathered over several calls as well as for one that arrives whole.
    for (size_t piece : {size_t{4096}, text.size()}) {
        Collected seen;
        const RecordMatcher all({});
        RecordScanner scanner(all, seen);
        for (size_t at = 0; at < text.size(); at += piece) {
            scanner.Feed(std::string_view(text).substr(at, piece));
        }
        scanner.Finish();
        // The second record stands right after the overlong line: the scan drops that line up to
        // its end and then goes on as usual.
        EXPECT_EQ(seen.lines, std::vector<std::string>({record, record}));
        EXPECT_EQ(seen.skipped, std::vector<std::string>({"2 longer than any record",
                                                          "4 not JSON (a torn or damaged line)"}));
    }
}

// Yield per image and per bay: a unit counts once per row, passed first time when its earliest
// write there passed, wherever it was given; a record without a unit is a unit of its own.
TEST(RecordQuery, SummaryYield) {
    // SN17 is written three times and SN19 twice, in two bays, so the same unit can count
    // differently per row. SN19 failed first in A2 and then passed in A1: it is a first pass for
    // bay A1, but not for A2, nor for its image or the total.
    const std::vector<std::string> lines = {
        First("2025-06-01T22:10:00.100Z", "/dev/ttyPLC1", SHA_A, 0),
        First("2025-06-01T23:59:59.999Z", "/dev/ttyPLC2", SHA_B, 5),
        // Given out of order: the failed write came first.
        Today("2025-06-02T08:15:10.000Z", "A1", "SN17", SHA_B, 0),
        Today("2025-06-02T08:14:03.512Z", "A1", "SN17", SHA_B, 5),
        Today("2025-06-02T09:00:00.000Z", "", std::nullopt, SHA_B, 0),
        Today("2025-06-02T11:00:00.000Z", "A2", "SN18", SHA_B, 0),
        Today("2025-06-02T12:00:00.000Z", "A2", "SN19", SHA_B, 5),
        Today("2025-06-02T12:05:00.000Z", "A1", "SN19", SHA_B, 0),
        // Written again with the old release, after the new one.
        Today("2025-06-02T13:00:00.000Z", "A1", "SN17", SHA_A, 0),
    };
    // One summary collects the rows per image, the rows per bay and the total, from each record
    // added.
    RecordSummary summary;
    for (const std::string& line : lines) {
        RecordView view;
        ASSERT_EQ(ParseRecord(line, view), LineFault::None);
        summary.Add(view);
    }
    // The failed count is derived as written less passed, so the tables below give the other six
    // values only.
    const auto row = [](std::string key, std::string name, size_t written, size_t passed,
                        size_t units, size_t firstPass) {
        return YieldRow{std::move(key),   std::move(name), written,  passed,
                        written - passed, units,           firstPass};
    };
    // Compares all seven fields that row fills in; a field added to YieldRow needs a line here
    // too, or a difference in it goes unnoticed.
    const auto same = [](const YieldRow& a, const YieldRow& b) {
        return a.key == b.key && a.name == b.name && a.written == b.written &&
               a.passed == b.passed && a.failed == b.failed && a.units == b.units &&
               a.firstPass == b.firstPass;
    };
    // Rows come in the order in which their keys first appear. SHA_B has 7 writes, 4 of them
    // passed, by 5 units: SN17, SN18, SN19 and two records without a unit. Only SN18 and the
    // unnamed record in /dev/ttyUSB0 passed at their first write, hence 2.
    const std::vector<YieldRow> images = {row(SHA_A, "fw.bin", 2, 2, 2, 2),
                                          row(SHA_B, "fw.bin", 7, 4, 5, 2)};
    // A1 has 4 writes by 2 units. SN17's earliest write there failed, although it is given second,
    // and SN19's passed, so one first pass. Bay rows have no name.
    const std::vector<YieldRow> bays = {
        row("/dev/ttyPLC1", "", 1, 1, 1, 1), row("/dev/ttyPLC2", "", 1, 0, 1, 0),
        row("A1", "", 4, 3, 2, 1),           row("/dev/ttyUSB0", "", 1, 1, 1, 1),
        row("A2", "", 2, 1, 2, 1),
    };
    // The loop indexes both lists together, so a different length has to stop the test first.
    ASSERT_EQ(summary.Images().size(), images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        EXPECT_TRUE(same(summary.Images()[i], images[i])) << i;
    }
    ASSERT_EQ(summary.Bays().size(), bays.size());
    for (size_t i = 0; i < bays.size(); ++i) {
        EXPECT_TRUE(same(summary.Bays()[i], bays[i])) << bays[i].key;
    }
    // The total is not the sum of the bay rows: those add up to 7 units because SN19 counts in A1
    // and in A2, while here it is one unit of 6. First passes are 3: the record in /dev/ttyPLC1,
    // the one in /dev/ttyUSB0, and SN18.
    EXPECT_TRUE(same(summary.All(), row("", "", 9, 6, 6, 3)));
}

class RecordsSourceTest : public TempDirTest {
  protected:
    // Reads from where the source stands up to the present end of the file, without going back to
    // the start. A second call on the same source therefore returns just what was appended in
    // between.
    static std::string ReadAll(RecordsSource& source) {
        std::string text;
        char buffer[7];  // several reads a line
        uint32_t error = 0;
        // The loop stops at a count of 0 or less, so the error is checked after it; otherwise a
        // failed read would look like the end of the file.
        for (int64_t got; (got = source.Read(buffer, sizeof buffer, error)) > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        EXPECT_EQ(error, 0u);
        return text;
    }
};

// A station keeps its records file open to append; reading it meanwhile keeps neither from going
// on (on Windows: the sharing modes of both opens), and what is appended later is read later.
TEST_F(RecordsSourceTest, ReadsWhileAWriterAppends) {
    const std::string path = Path("records.jsonl");
    uint32_t error = 0;
    // The writer stays open until the test ends, so each open and read below happens beside it.
    const auto writer = AppendOnlyFile::Open(path, error);
    ASSERT_TRUE(writer) << error;
    ASSERT_TRUE(writer->Append("first\n", error)) << error;
    auto reader = RecordsSource::Open(path, error);
    ASSERT_TRUE(reader) << error;
    // Leaves the reader at the end of the file, where a later read has to pick up again.
    EXPECT_EQ(ReadAll(*reader), "first\n");
    ASSERT_TRUE(writer->Append("second\n", error)) << error;
    const auto another = AppendOnlyFile::Open(path, error);  // a station started meanwhile
    ASSERT_TRUE(another) << error;
    ASSERT_TRUE(another->Append("third\n", error)) << error;
    // The reader met the end of the file before, yet goes on with both writers' lines, in the
    // order they were appended.
    EXPECT_EQ(ReadAll(*reader), "second\nthird\n");
    // A new source starts at the beginning of the file, independent of how far the first one has
    // read.
    const auto again = RecordsSource::Open(path, error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(ReadAll(*again), "first\nsecond\nthird\n");

    // A missing file gives no source and sets the error; opening to read does not count as an
    // empty file.
    EXPECT_FALSE(RecordsSource::Open(Path("missing.jsonl"), error));
    EXPECT_NE(error, 0u);
}

namespace {

// Takes today's record without its closing brace and adds the release as the last field; the two
// braces at the end close the release and the record. The name goes in unescaped and must be plain
// text.
std::string WithRelease(const std::string& time, const std::string& name, uint64_t sequence,
                        const std::string& sha256) {
    std::string line = Today(time, "A1", std::nullopt, sha256, 0);
    line.pop_back();
    return line + ",\"release\":{\"name\":\"" + name +
           "\",\"sequence\":" + std::to_string(sequence) + ",\"sha256\":\"" + sha256 + "\"}}";
}

class RecordedReleaseTest : public TempDirTest {};

}  // namespace

// The highest release a report's records carry, wherever it stands in the file: a witness of what
// the station took, read past torn lines and records of image files.
TEST_F(RecordedReleaseTest, HighestReleaseOfTheRecords) {
    const std::string path = Path("report.jsonl");
    std::optional<RecordRelease> highest;
    std::string error;
    // A report that does not exist yet is a success without a release, not an error, so callers
    // have to test both the result and the optional.
    ASSERT_TRUE(HighestRecordedRelease(path, highest, error)) << error;
    EXPECT_FALSE(highest) << "no report yet";

    // Sequence 9 stands in the middle and again at the end, with 7 between them, so neither the
    // first nor the last release alone gives the answer by position. Both records of 9 agree in
    // name and digest, and so the release can be named.
    const std::vector<std::string> lines = {
        Today("2026-12-16T08:00:00.000Z", "A1", std::nullopt, SHA_A, 0),
        WithRelease("2026-12-16T08:01:00.000Z", "fw-5", 5, SHA_A),
        WithRelease("2026-12-16T08:02:00.000Z", "fw-9", 9, SHA_B),
        "{\"time\":\"2026-12-16T08:0",  // torn
        WithRelease("2026-12-16T08:03:00.000Z", "fw-7", 7, SHA_A),
        WithRelease("2026-12-16T08:04:00.000Z", "fw-9", 9, SHA_B),
    };
    std::string text;
    for (const std::string& line : lines) {
        // Each line gets its end, so that a record appended to the text later starts a line of its
        // own.
        text += line + "\n";
    }
    Write("report.jsonl", std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(HighestRecordedRelease(path, highest, error)) << error;
    ASSERT_TRUE(highest);
    EXPECT_EQ(highest->sequence, 9u);
    EXPECT_EQ(highest->name, "fw-9");
    EXPECT_EQ(highest->sha256, SHA_B);

    // A release in another form than the writer's (an escape, another order) is parsed.
    std::string respelled = Today("2026-12-16T08:05:00.000Z", "A1", std::nullopt, SHA_A, 0);
    // Drops the closing brace to make room for the release field.
    respelled.pop_back();
    const std::string other =
        text + respelled + ",\"release\":{\"sequence\":12,\"n\\u0061me\":\"fw-12\",\"sha256\":\"" +
        SHA_A + "\"}}\n" + WithRelease("2026-12-16T08:06:00.000Z", "fw-10", 10, SHA_A);
    Write("report.jsonl", std::vector<uint8_t>(other.begin(), other.end()));
    ASSERT_TRUE(HighestRecordedRelease(path, highest, error)) << error;
    ASSERT_TRUE(highest);
    EXPECT_EQ(highest->sequence, 12u);
    EXPECT_EQ(highest->name, "fw-12");

    // Two releases of one sequence: the sequence stands, neither release is named at it.
    text += WithRelease("2026-12-16T08:05:00.000Z", "fw-9b", 9, SHA_A);
    // Written from text, which does not hold the respelled record, so 9 is the highest again. The
    // variable still holds 12 from the call before; the result must come from this file alone.
    Write("report.jsonl", std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(HighestRecordedRelease(path, highest, error)) << error;
    ASSERT_TRUE(highest);
    EXPECT_EQ(highest->sequence, 9u);
    // fw-9 with SHA_B and fw-9b with SHA_A both claim sequence 9, so name and digest are left
    // empty while the sequence is still reported.
    EXPECT_EQ(highest->name, "");
    EXPECT_EQ(highest->sha256, "");
}
