#pragma once
// Reading production records back, as `zorvane-cli records` asks them: a line of any record
// version as a view of the fields a query needs, the filters, and the yield summary per image and
// per bay. Lines that cannot match are ruled out by a look at their bytes before any parse, since a
// plant's records run to hundreds of megabytes and a full JSON parse is the cost of reading them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zorvane {

// Milliseconds since 1970-01-01T00:00:00Z of a UTC time as records write it
// (2025-06-02T08:14:03.512Z), without the fraction (2025-06-02T08:14:03Z) or a date alone
// (2025-06-02, that day's start). A fraction of other than three digits is taken to the
// millisecond. Empty for anything else, a time without its Z included.
std::optional<int64_t> ParseUtcTime(std::string_view text);

// The fields of one record that a query reads. Fields that an older record version did not have
// are empty. Its strings keep their storage from line to line, so reading a file does not
// allocate for each line.
struct RecordView {
    std::string_view line;  // as it stands in the file, without its line end
    int64_t time = 0;       // milliseconds, as ParseUtcTime
    std::string timeText;
    std::string port;
    std::string image;
    bool hasSha256 = false;  // null when the image could not be read
    std::string sha256;
    std::string status;
    int64_t exitCode = 0;
    double seconds = 0;
    std::string bay;  // empty before bays had names
    bool hasUnit = false;
    std::string unit;
    bool hasRelease = false;       // written by a station that follows releases
    std::string release;           // the release's name
    uint64_t releaseSequence = 0;  // 0 when the record states none
    std::string releaseSha256;
    // The unit's values ("values"), the first valueCount of values; kept from line to line.
    std::vector<std::pair<std::string, std::string>> values;
    size_t valueCount = 0;

    // The bay that wrote it: its name, or its port for a record from before bays had names.
    const std::string& Bay() const { return bay.empty() ? port : bay; }
    bool Passed() const { return exitCode == 0; }
};

// Why a line is not a record; None when it is one.
enum class LineFault { None, NotJson, NotRecord };

// Reads a line into view. A record is a JSON object with a time, port, image, sha256 (or null),
// status, exit and seconds of their types; other keys, and keys that later versions add, are
// passed over.
LineFault ParseRecord(std::string_view line, RecordView& view);

// What the records command asks; every part given must hold (AND).
struct RecordFilter {
    std::optional<std::string> unit = {};
    std::optional<std::string> sha256 = {};  // in either case
    // The record's bay, or its port for a record from before bays had names.
    std::optional<std::string> bay = {};
    std::optional<int64_t> since = {};        // inclusive
    std::optional<int64_t> until = {};        // exclusive
    bool failed = false;                      // only records whose exit code is not 0
    std::optional<std::string> release = {};  // the name of the release written
    // A unit field's name and the value the record's unit got in it.
    std::optional<std::pair<std::string, std::string>> value = {};
};

// The filter, with what a line's bytes must hold to be worth a parse.
class RecordMatcher {
  public:
    explicit RecordMatcher(RecordFilter filter);
    RecordMatcher(const RecordMatcher&) = delete;
    RecordMatcher& operator=(const RecordMatcher&) = delete;

    // False only for a line that cannot be a matching record, whatever else it holds; a line
    // that passes is parsed and judged by Matches.
    bool MayMatch(std::string_view line) const;
    bool Matches(const RecordView& record) const;

  private:
    // Bytes to look for with ASCII letters in either case as one (a SHA-256 in hexadecimal), by
    // Horspool's skips over a table of every byte.
    class FoldedNeedle {
      public:
        explicit FoldedNeedle(const std::string& text);
        bool In(std::string_view line) const;

      private:
        std::string text_;  // lower case
        size_t skip_[256];
    };

    // Bytes to look for, with the searcher made once for them.
    class Needle {
      public:
        explicit Needle(std::string text)
            : text_(std::move(text)), searcher_(text_.data(), text_.data() + text_.size()) {}
        Needle(const Needle&) = delete;
        Needle& operator=(const Needle&) = delete;
        // Where the bytes first are in line, or npos.
        size_t At(std::string_view line) const {
            const char* found = std::search(line.data(), line.data() + line.size(), searcher_);
            return found == line.data() + line.size() ? line.npos
                                                      : static_cast<size_t>(found - line.data());
        }
        bool In(std::string_view line) const { return At(line) != line.npos; }

      private:
        std::string text_;
        std::boyer_moore_horspool_searcher<const char*> searcher_;
    };

    RecordFilter filter_;
    // Each as the record writer writes the value: a JSON string, quotes included.
    std::optional<Needle> unit_;
    std::optional<Needle> bay_;
    std::optional<Needle> release_;
    std::optional<Needle> value_;   // "NAME":"VALUE"
    std::optional<Needle> sha256_;  // as the record writer writes it: in lower case
    std::optional<FoldedNeedle> sha256Folded_;
    std::optional<Needle> passed_;   // an exit of 0, in the record or in an object inside it
    std::optional<Needle> exitKey_;  // another exit after it, which the parse would take
};

// Receives what a RecordScanner finds.
class RecordVisitor {
  public:
    virtual ~RecordVisitor() = default;
    virtual void Matched(const RecordView& record) = 0;
    // A line that is not a record, counted from 1 in its file, and why, in a few words.
    virtual void Skipped(size_t lineNumber, const char* why) = 0;
};

// Splits a file's bytes into lines, given in pieces of any size, and hands the visitor each
// matching record and each line that is not a record. A line that the matcher rules out by its
// bytes is not parsed, so it is not reported even if it is not a record.
class RecordScanner {
  public:
    // Longer lines are skipped without being kept whole: no record comes near it.
    static constexpr size_t MAX_LINE_BYTES = 1 << 20;

    RecordScanner(const RecordMatcher& matcher, RecordVisitor& visitor)
        : matcher_(matcher), visitor_(visitor) {}

    void Feed(std::string_view bytes);
    // The end of a file: its last line even without a line end. The next Feed starts a new file
    // at line 1.
    void Finish();

  private:
    void Line(std::string_view line);

    const RecordMatcher& matcher_;
    RecordVisitor& visitor_;
    RecordView view_;
    std::string partial_;  // the start of a line that the next bytes go on with
    bool overlong_ = false;
    size_t lineNumber_ = 0;
};

// Boards written, passed and failed, and the first-pass yield, of one image or one bay.
struct YieldRow {
    std::string key;   // the image's SHA-256 (empty when it could not be read), or the bay
    std::string name;  // an image's name in its latest record; empty for a bay
    size_t written = 0;
    size_t passed = 0;
    size_t failed = 0;
    size_t units = 0;      // distinct units written
    size_t firstPass = 0;  // units whose first write passed
};

// The summary of the records it is given. A unit is a record's unit label; a record without one
// is a unit of its own. Within a row, a unit's first write is its record with the earliest time
// (of equal times, the one given first); the first-pass yield is firstPass / units.
class RecordSummary {
  public:
    void Add(const RecordView& record);

    std::vector<YieldRow> Images() const;  // in the order first seen
    std::vector<YieldRow> Bays() const;    // in the order first seen
    YieldRow All() const;                  // every record given

  private:
    // One labelled unit's write in one row; the rows' units are counted from these, sorted, at
    // the end, which costs far less than a map per row updated with every record.
    struct UnitWrite {
        uint32_t row;
        uint32_t unit;  // its number in unitNumbers_
        int64_t time;
        bool passed;
    };
    struct Rows {
        std::vector<YieldRow> rows;
        std::vector<int64_t> nameTimes;
        std::unordered_map<std::string, uint32_t> index;
        std::vector<UnitWrite> writes;
        std::vector<size_t> lonePassed;  // passed records without a unit label, per row
        std::vector<size_t> loneUnits;
    };
    static void AddTo(Rows& rows, const std::string& key, const RecordView& record, uint32_t unit,
                      bool named);
    static std::vector<YieldRow> Counted(const Rows& rows);

    static constexpr uint32_t NO_UNIT = UINT32_MAX;
    std::unordered_map<std::string, uint32_t> unitNumbers_;
    Rows images_;
    Rows bays_;
    Rows all_;
};

}  // namespace zorvane
