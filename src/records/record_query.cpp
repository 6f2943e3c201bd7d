/*
 * Filters production records kept one JSON object per line, and counts their yield. RecordScanner
 * takes bytes in chunks, puts the lines together again and runs them through three steps:
 * MayMatch, a byte search that can spare the parse; ParseRecord, which fills one reused view
 * through a SAX reader; and Matches, which decides. A no from MayMatch is final, so it must not
 * refuse a line Matches would take, while a needless yes costs just a parse. RecordSummary stands
 * apart: it takes parsed records one by one and works out units and first passes when its rows are
 * asked for. Finish must follow the last Feed, or a last line without a newline is not looked at.
 */
#include "records/record_query.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "text/json_line.h"

namespace zorvane {

namespace {

// Reads exactly count decimal digits starting at at. Text that ends too soon gives false rather
// than a read past the end; on false, value holds whatever was read so far.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// The four-iterator std::equal also compares lengths, so a prefix is not equal to the whole. The
// casts matter: tolower is undefined for a negative char.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// The fields of a record, as the SAX parser meets their keys at the top level.
enum class Field {
    Other,
    Time,
    Port,
    Image,
    Sha256,
    Status,
    Exit,
    Seconds,
    Bay,
    Unit,
    Release,
    Values
};

// A linear search over the known keys, compared with their case. Unknown keys become Other, which
// is what lets a record carry fields this reader does not know.
Field FieldNamed(const std::string& key) {
    static const struct {
        const char* key;
        Field field;
    } fields[] = {{"time", Field::Time},       {"port", Field::Port},     {"image", Field::Image},
                  {"sha256", Field::Sha256},   {"status", Field::Status}, {"exit", Field::Exit},
                  {"seconds", Field::Seconds}, {"bay", Field::Bay},       {"unit", Field::Unit},
                  {"release", Field::Release}, {"values", Field::Values}};
    for (const auto& f : fields) {
        if (key == f.key) {
            return f.field;
        }
    }
    return Field::Other;
}

// One bit per enumerator, so the fields seen fit in one unsigned and a single mask tests for the
// required ones.
constexpr unsigned Bit(Field field) {
    return 1u << static_cast<unsigned>(field);
}

// Every record version has these.
constexpr unsigned REQUIRED = Bit(Field::Time) | Bit(Field::Port) | Bit(Field::Image) |
                              Bit(Field::Sha256) | Bit(Field::Status) | Bit(Field::Exit) |
                              Bit(Field::Seconds);

// Takes the fields of one record into a view; a value of the wrong type ends the parse.
class RecordReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit RecordReader(RecordView& view) : view_(view) {}

    // A null counts as seen for the four fields that may lack a value, so "sha256":null still
    // satisfies REQUIRED. Under another known key, such as "port" or "values", it ends the parse
    // through Other().
    bool null() override {
        if (depth_ != 1) {
            return true;
        }
        switch (field_) {
            case Field::Sha256:
                view_.hasSha256 = false;
                return Seen();
            case Field::Bay:
                view_.bay.clear();
                return Seen();
            case Field::Unit:
                view_.hasUnit = false;
                return Seen();
            case Field::Release:
                view_.hasRelease = false;
                return Seen();
            default:
                return Other();
        }
    }
    // No known field is a boolean, so at the top level one is accepted just under an unknown key;
    // deeper down it is passed over.
    bool boolean(bool) override { return depth_ != 1 || Other(); }
    bool number_integer(number_integer_t value) override {
        return depth_ != 1 || Integer(static_cast<int64_t>(value));
    }
    // The parser reports non-negative integers here and negative ones to number_integer, so the
    // usual "exit":0 arrives by this way.
    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ == 2 && releaseKey_ == ReleaseKey::Sequence) {
            view_.releaseSequence = value;
            return true;
        }
        if (depth_ != 1) {
            return true;
        }
        // Too large for int64_t: seconds can still take it as a double, but as an exit code it
        // ends the parse instead of wrapping to a negative number.
        if (value > static_cast<number_unsigned_t>(INT64_MAX)) {
            return field_ == Field::Seconds ? Number(static_cast<double>(value)) : Other();
        }
        return Integer(static_cast<int64_t>(value));
    }
    // A number written with a fraction or an exponent suits seconds alone: "exit":0.0 is refused,
    // although its value is zero.
    bool number_float(number_float_t value, const string_t&) override {
        return depth_ != 1 || Number(value);
    }
    bool string(string_t& value) override {
        if (depth_ == 2 && inValues_) {
            auto& values = view_.values;
            // Slots left by earlier records are reused, so the vector grows only when this record
            // has more values than it has slots. The valid entries are the first valueCount, not
            // values.size().
            if (view_.valueCount == values.size()) {
                values.emplace_back();
            }
            values[view_.valueCount].first.assign(valueKey_);
            values[view_.valueCount].second.assign(value);
            ++view_.valueCount;
            return true;
        }
        if (depth_ == 2 && releaseKey_ == ReleaseKey::Name) {
            view_.release.assign(value);
            // Set by the name alone: a release object without a string for its name leaves
            // hasRelease false, and a release filter then does not match.
            view_.hasRelease = true;
            return true;
        }
        if (depth_ == 2 && releaseKey_ == ReleaseKey::Sha256) {
            view_.releaseSha256.assign(value);
            return true;
        }
        if (depth_ != 1) {
            return true;
        }
        switch (field_) {
            case Field::Time: {
                const std::optional<int64_t> time = ParseUtcTime(value);
                if (!time) {
                    // Ends the parse without touching notJson_, so the line is reported as valid
                    // JSON that is not a record.
                    return false;
                }
                view_.time = *time;
                view_.timeText.assign(value);
                return Seen();
            }
            case Field::Port:
                view_.port.assign(value);
                return Seen();
            case Field::Image:
                view_.image.assign(value);
                return Seen();
            case Field::Sha256:
                view_.sha256.assign(value);
                view_.hasSha256 = true;
                return Seen();
            case Field::Status:
                view_.status.assign(value);
                return Seen();
            case Field::Bay:
                view_.bay.assign(value);
                return Seen();
            case Field::Unit:
                view_.unit.assign(value);
                view_.hasUnit = true;
                return Seen();
            default:
                return Other();
        }
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        // The release's object: its name, sequence and SHA-256 are read, the rest passed over.
        releaseKey_ = ReleaseKey::None;
        if (depth_ == 1 && field_ == Field::Release) {
            inRelease_ = true;
            // Counts the depth here instead of through Open(), which refuses an object under a
            // known key.
            ++depth_;
            return Seen();
        }
        // The unit's values: each field's name and its value, a string.
        if (depth_ == 1 && field_ == Field::Values) {
            inValues_ = true;
            ++depth_;
            return Seen();
        }
        return Open();
    }
    bool end_object() override {
        // Back at depth 1 the nested object is over, whichever it was. Objects nested deeper leave
        // the flags set, as their end only returns to depth 2 or more.
        if (--depth_ == 1) {
            inRelease_ = false;
            inValues_ = false;
        }
        releaseKey_ = ReleaseKey::None;
        return true;
    }
    bool start_array(std::size_t) override {
        releaseKey_ = ReleaseKey::None;
        // Depth 0 means the whole line is an array, which is no record.
        return depth_ != 0 && Open();
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& key) override {
        // field_ changes only for the record's own keys, so it still names the enclosing field
        // while a nested object is read.
        if (depth_ == 1) {
            field_ = FieldNamed(key);
        }
        if (depth_ == 2 && inValues_) {
            valueKey_.assign(key);
        }
        // Chosen afresh for each key, so a "name" in the values or in an unknown field's object is
        // not taken for the release's.
        releaseKey_ = depth_ != 2 || !inRelease_ ? ReleaseKey::None
                      : key == "name"            ? ReleaseKey::Name
                      : key == "sequence"        ? ReleaseKey::Sequence
                      : key == "sha256"          ? ReleaseKey::Sha256
                                                 : ReleaseKey::None;
        return true;
    }
    // The parser calls this for malformed text, but not when a handler returns false. That
    // difference is how ParseRecord tells NotJson from NotRecord.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        notJson_ = true;
        return false;
    }

    bool NotJson() const { return notJson_; }
    // Needed besides a successful parse: {} and a bare number are valid JSON that no handler
    // refuses, yet they have no required field.
    bool Complete() const { return (seen_ & REQUIRED) == REQUIRED; }

  private:
    bool Open() {
        // An object or array as the value of a record's field is not a record.
        if (depth_ == 1 && field_ != Field::Other) {
            return false;
        }
        ++depth_;
        return true;
    }
    bool Seen() {
        seen_ |= Bit(field_);
        return true;
    }
    // The answer for a value whose type fits no known field: true passes over an unknown key's
    // value, false ends the parse because a known key has the wrong type.
    bool Other() { return field_ == Field::Other; }
    bool Integer(int64_t value) {
        if (field_ == Field::Exit) {
            view_.exitCode = value;
            return Seen();
        }
        // Seconds may be written without a fraction, so 12 is taken as 12.0.
        return field_ == Field::Seconds ? Number(static_cast<double>(value)) : Other();
    }
    bool Number(double value) {
        if (field_ != Field::Seconds) {
            return Other();
        }
        view_.seconds = value;
        return Seen();
    }

    RecordView& view_;
    // 0 outside the record, 1 directly in it, 2 within the release, the values or an unknown
    // field's object or array. Handlers act at 1 and 2 and pass over what lies deeper.
    int depth_ = 0;
    Field field_ = Field::Other;
    unsigned seen_ = 0;
    bool notJson_ = false;
    bool inRelease_ = false;  // within the release's object
    bool inValues_ = false;   // within the values' object
    std::string valueKey_;    // the field whose value comes next
    enum class ReleaseKey { None, Name, Sequence, Sha256 };
    ReleaseKey releaseKey_ = ReleaseKey::None;  // which of its values comes next
};

// Stops at valueCount because the entries after it are left over from earlier records.
bool HasValue(const RecordView& record, const std::pair<std::string, std::string>& value) {
    for (size_t i = 0; i < record.valueCount; ++i) {
        if (record.values[i] == value) {
            return true;
        }
    }
    return false;
}

// The text with its quotes and escapes as JSON. The quotes bound a search: "A1" with its quotes is
// not found in "A12".
std::string JsonString(const std::string& text) {
    return JsonLine(OrderedJson(text));
}

std::string Cased(std::string text, bool upper) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        c = static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
    }
    return text;
}

// Records begin {"time":"<24 characters>", the time in one form: such a line's time can be judged
// without a parse. Lines in any other shape are left to the parse.
constexpr std::string_view TIME_START = "{\"time\":\"";
// The form ends in milliseconds and Z, so with the 9 characters of TIME_START the closing quote
// stands at index 33.
constexpr size_t TIME_LENGTH = 24;  // 2025-06-02T08:14:03.512Z

// Whether line spells something in a way the needles cannot see: a \uXXXX escape (any character,
// a key's too) or \/. Without them a JSON string has one spelling, the one the writer gives it.
bool Respelled(std::string_view line) {
    for (size_t at = line.find('\\'); at != line.npos; at = line.find('\\', at + 2)) {
        if (at + 1 < line.size() && (line[at + 1] == 'u' || line[at + 1] == '/')) {
            return true;
        }
    }
    return false;
}

// Folds ASCII letters alone and does not depend on the locale.
char Folded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether at is outside every string and directly in the line's outermost object.
bool AtTopLevel(std::string_view line, size_t at) {
    const std::string_view before = line.substr(1, at - 1);
    if (line[0] == '{' && before.find('{') == before.npos && before.find('[') == before.npos) {
        return true;  // the usual record: no object or array, even in a string, before it
    }
    // Otherwise walks the line up to at, ignoring brackets within strings. In
    // {"values":{"a":"b"},"exit":0, the depth goes 1, 2, 1, so the comma before "exit" is at the
    // top level.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < at && i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return depth == 1 && !inString;
}

}  // namespace

// Milliseconds since the Unix epoch for YYYY-MM-DD, taken as midnight UTC, or for a date and time
// ending in Z. Offsets such as +02:00 give nullopt. The size check comes first, as the fixed
// positions are read without further checks.
std::optional<int64_t> ParseUtcTime(std::string_view text) {
    using namespace std::chrono;
    int y, mo, d;
    if (text.size() < 10 || !Digits(text, 0, 4, y) || text[4] != '-' || !Digits(text, 5, 2, mo) ||
        text[7] != '-' || !Digits(text, 8, 2, d)) {
        return std::nullopt;
    }
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)},
                              day{static_cast<unsigned>(d)}};
    // Refuses dates the calendar does not have, such as 30 February, which the digit checks let
    // through.
    if (!date.ok()) {
        return std::nullopt;
    }
    int64_t ms = duration_cast<milliseconds>(sys_days{date}.time_since_epoch()).count();
    if (text.size() == 10) {
        return ms;
    }
    int h, mi, s;
    if (text.size() < 20 || text[10] != 'T' || !Digits(text, 11, 2, h) || text[13] != ':' ||
        !Digits(text, 14, 2, mi) || text[16] != ':' || !Digits(text, 17, 2, s) || h > 23 ||
        mi > 59 || s > 59 || text.back() != 'Z') {
        return std::nullopt;
    }
    // For 08:14:03 this is ((8 * 60 + 14) * 60 + 3) * 1000 = 29643000 ms on top of the date.
    ms += ((h * 60 + mi) * 60 + s) * int64_t{1000};
    if (text.size() == 20) {
        return ms;
    }
    // A fraction: '.', at least one digit, then the Z.
    const std::string_view fraction = text.substr(20, text.size() - 21);
    if (text[19] != '.' || fraction.empty() ||
        fraction.find_first_not_of("0123456789") != fraction.npos) {
        return std::nullopt;
    }
    // The first digit counts hundreds of milliseconds, so .5 adds 500. After three digits scale
    // reaches 0 and the rest is cut off, not rounded: .5129 adds 512.
    int scale = 100;
    for (size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10) {
        ms += (fraction[i] - '0') * scale;
    }
    return ms;
}

// The view is reused from line to line, so what a record may leave out is reset first; required
// fields are overwritten by any complete record. Since unit and release keep their old text, read
// them only when hasUnit or hasRelease is set. After a fault the view may be partly filled and
// must not be used.
LineFault ParseRecord(std::string_view line, RecordView& view) {
    view.line = line;
    view.hasSha256 = false;
    view.bay.clear();
    view.hasUnit = false;
    view.hasRelease = false;
    view.releaseSequence = 0;
    view.releaseSha256.clear();
    // Resetting the count rather than clearing the vector keeps its strings and their memory for
    // the next record.
    view.valueCount = 0;
    RecordReader reader(view);
    const bool parsed = nlohmann::json::sax_parse(line.data(), line.data() + line.size(), &reader);
    if (reader.NotJson()) {
        return LineFault::NotJson;
    }
    return parsed && reader.Complete() ? LineFault::None : LineFault::NotRecord;
}

// Builds the needles once, so that MayMatch does no escaping or case folding of the filter for
// each line. Filters that are not set leave their needles empty.
RecordMatcher::RecordMatcher(RecordFilter filter) : filter_(std::move(filter)) {
    if (filter_.unit) {
        unit_.emplace(JsonString(*filter_.unit));
    }
    if (filter_.bay) {
        bay_.emplace(JsonString(*filter_.bay));
    }
    if (filter_.release) {
        release_.emplace(JsonString(*filter_.release));
    }
    if (filter_.value) {
        // Key and value are joined by a bare colon, so the needle finds the pair and not the same
        // value under another key.
        value_.emplace(JsonString(filter_.value->first) + ":" + JsonString(filter_.value->second));
    }
    if (filter_.sha256) {
        // The record writer writes lower case; a record compares in any case.
        sha256_.emplace(Cased(*filter_.sha256, false));
        sha256Folded_.emplace(*filter_.sha256);
    }
    if (filter_.failed) {
        // The comma after the 0 keeps 0.5 from matching, and the comma before it gives AtTopLevel
        // a position outside the key.
        passed_.emplace(",\"exit\":0,");
        exitKey_.emplace("\"exit\"");
    }
}

// A Horspool search table: for each byte, how far the needle may move when that byte lies under
// its last place. Bytes that are not in the needle allow a move by its whole length.
RecordMatcher::FoldedNeedle::FoldedNeedle(const std::string& text) : text_(Cased(text, false)) {
    std::fill(std::begin(skip_), std::end(skip_), text_.size());
    // The last character is left out, or its move would be 0 and the search would stand still.
    // Later places overwrite earlier ones, which keeps the smallest move: for "abca" a gives 3, b
    // 2 and c 1.
    for (size_t i = 0; i + 1 < text_.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text_[i]);
        // Entered under both cases because In looks up the line's byte unfolded.
        skip_[byte] = skip_[std::toupper(byte)] = text_.size() - 1 - i;
    }
}

// Compares from the needle's end backwards, then moves by the table's entry for the line's byte
// under the needle's last place, whether or not that byte matched. An empty needle is found in any
// line.
bool RecordMatcher::FoldedNeedle::In(std::string_view line) const {
    const size_t size = text_.size();
    for (size_t at = 0; size > 0 && at + size <= line.size();
         at += skip_[static_cast<unsigned char>(line[at + size - 1])]) {
        size_t i = size;
        while (i > 0 && Folded(line[at + i - 1]) == text_[i - 1]) {
            --i;
        }
        if (i == 0) {
            return true;
        }
    }
    return size == 0;
}

bool RecordMatcher::MayMatch(std::string_view line) const {
    // Each look below rules a line out only where its bytes can say nothing else: a value spelled
    // with escapes, a key given twice (the parse takes the last) or one inside another field's
    // object leaves the line to the parse. Those are only looked for once a line would be ruled
    // out, so the common line costs the needles alone.
    std::optional<bool> respelled;
    const auto plain = [&] {
        if (!respelled) {
            respelled = Respelled(line);
        }
        return !*respelled;
    };
    // One missing needle is enough, since every filter set must hold. The SHA-256 is sought in
    // lower case first, and with folded case only when that finds nothing.
    if (((unit_ && !unit_->In(line)) || (bay_ && !bay_->In(line)) ||
         (release_ && !release_->In(line)) || (value_ && !value_->In(line)) ||
         (sha256_ && !sha256_->In(line) && !sha256Folded_->In(line))) &&
        plain()) {
        return false;
    }
    if (passed_) {
        const size_t at = passed_->At(line);
        // A passing record is ruled out when failures are wanted. The search for a second "exit"
        // starts at + 2, past the comma and the opening quote, so it does not find this same key;
        // a later one might hold the value that counts.
        if (at != line.npos && !exitKey_->In(line.substr(at + 2)) && plain() &&
            AtTopLevel(line, at)) {
            return false;
        }
    }
    if ((filter_.since || filter_.until) && line.size() > TIME_START.size() + TIME_LENGTH &&
        line.substr(0, TIME_START.size()) == TIME_START &&
        line[TIME_START.size() + TIME_LENGTH] == '"') {
        const std::optional<int64_t> time =
            ParseUtcTime(line.substr(TIME_START.size(), TIME_LENGTH));
        // since is inclusive and until exclusive, as in Matches. A time that cannot be read rules
        // nothing out, so the parse gets to report the line.
        if (time &&
            ((filter_.since && *time < *filter_.since) ||
             (filter_.until && *time >= *filter_.until)) &&
            line.find("\"time\"", TIME_START.size()) == line.npos && plain()) {
            return false;
        }
    }
    return true;
}

// The exact decision on a parsed record: every filter set must hold, and one that is not set holds
// by itself. A record with a null SHA-256 fails any SHA-256 filter.
bool RecordMatcher::Matches(const RecordView& record) const {
    return (!filter_.unit || (record.hasUnit && record.unit == *filter_.unit)) &&
           (!filter_.bay || record.Bay() == *filter_.bay) &&
           (!filter_.sha256 ||
            (record.hasSha256 && EqualIgnoringCase(record.sha256, *filter_.sha256))) &&
           (!filter_.since || record.time >= *filter_.since) &&
           (!filter_.until || record.time < *filter_.until) &&
           (!filter_.failed || !record.Passed()) &&
           (!filter_.release || (record.hasRelease && record.release == *filter_.release)) &&
           (!filter_.value || HasValue(record, *filter_.value));
}

// Lines may be split anywhere between calls; partial_ holds the start of the one still open. Once
// that would pass MAX_LINE_BYTES its bytes are dropped and overlong_ stays set until its newline
// comes, so a file without newlines cannot fill the memory.
void RecordScanner::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const void* found = std::memchr(bytes.data(), '\n', bytes.size());
        if (found == nullptr) {
            if (!overlong_ && partial_.size() + bytes.size() > MAX_LINE_BYTES) {
                overlong_ = true;
                partial_.clear();
            }
            if (!overlong_) {
                partial_.append(bytes);
            }
            return;
        }
        const size_t end = static_cast<size_t>(static_cast<const char*>(found) - bytes.data());
        // The limit does not count the newline: a line of exactly MAX_LINE_BYTES is still read.
        if (overlong_ || partial_.size() + end > MAX_LINE_BYTES) {
            ++lineNumber_;
            visitor_.Skipped(lineNumber_, "longer than any record");
            overlong_ = false;
            partial_.clear();
        } else if (partial_.empty()) {
            Line(bytes.substr(0, end));  // the usual case: no copy
        } else {
            partial_.append(bytes.substr(0, end));
            Line(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
}

// Handles a last line without a newline, then resets the state, so the same scanner can take
// another input with its lines numbered from 1.
void RecordScanner::Finish() {
    if (overlong_) {
        ++lineNumber_;
        visitor_.Skipped(lineNumber_, "longer than any record");
    } else if (!partial_.empty()) {
        Line(partial_);
    }
    partial_.clear();
    overlong_ = false;
    lineNumber_ = 0;
}

void RecordScanner::Line(std::string_view line) {
    // Counted before anything is passed over, so blank and filtered lines keep the numbers given
    // to Skipped in step with the input.
    ++lineNumber_;
    if (line.find_first_not_of(" \t\r") == line.npos) {
        return;  // a blank line says nothing
    }
    // Lines ruled out here are not parsed, so a damaged one among them is not reported as skipped.
    if (!matcher_.MayMatch(line)) {
        return;
    }
    switch (ParseRecord(line, view_)) {
        case LineFault::None:
            if (matcher_.Matches(view_)) {
                // view_ is overwritten by the next line that is parsed, so a visitor has to copy
                // what it wants to keep.
                visitor_.Matched(view_);
            }
            break;
        case LineFault::NotJson:
            visitor_.Skipped(lineNumber_, "not JSON (a torn or damaged line)");
            break;
        case LineFault::NotRecord:
            visitor_.Skipped(lineNumber_, "not a record");
            break;
    }
}

// Counts one write in the row for key. The index gives the row's position, which nameTimes,
// lonePassed and loneUnits share, so a new row must be added to all of them together.
void RecordSummary::AddTo(Rows& rows, const std::string& key, const RecordView& record,
                          uint32_t unit, bool named) {
    const auto [found, added] =
        rows.index.try_emplace(key, static_cast<uint32_t>(rows.rows.size()));
    const uint32_t at = found->second;
    if (added) {
        rows.rows.emplace_back().key = key;
        rows.nameTimes.push_back(record.time);
        rows.lonePassed.push_back(0);
        rows.loneUnits.push_back(0);
    }
    YieldRow& row = rows.rows[at];
    ++row.written;
    ++(record.Passed() ? row.passed : row.failed);
    // The row shows the image name of its latest record by time, not by order of arrival; of equal
    // times the one added last wins.
    if (named && (row.written == 1 || record.time >= rows.nameTimes[at])) {
        row.name = record.image;
        rows.nameTimes[at] = record.time;
    }
    // Without a unit id, writes cannot be tied together, so each counts as a unit of its own. The
    // others are kept until Counted, as records may come out of time order and the first write is
    // not known yet.
    if (unit == NO_UNIT) {
        ++rows.loneUnits[at];
        rows.lonePassed[at] += record.Passed();
    } else {
        rows.writes.push_back({at, unit, record.time, record.Passed()});
    }
}

void RecordSummary::Add(const RecordView& record) {
    uint32_t unit = NO_UNIT;
    if (record.hasUnit) {
        // Units are numbered from 0 as they first appear, so a kept write holds a small number
        // instead of the id's text. The three groupings share the numbers.
        unit = unitNumbers_.try_emplace(record.unit, static_cast<uint32_t>(unitNumbers_.size()))
                   .first->second;
    }
    static const std::string notRead, all;
    // Images are told apart by SHA-256, not by file name; records without one share a single row.
    AddTo(images_, record.hasSha256 ? record.sha256 : notRead, record, unit, true);
    AddTo(bays_, record.Bay(), record, unit, false);
    AddTo(all_, all, record, unit, false);
}

// Works on copies, so rows can be asked for at any time and more records added afterwards. Rows
// come in the order their keys were first seen.
std::vector<YieldRow> RecordSummary::Counted(const Rows& rows) {
    std::vector<YieldRow> counted = rows.rows;
    for (size_t i = 0; i < counted.size(); ++i) {
        counted[i].units = rows.loneUnits[i];
        counted[i].firstPass = rows.lonePassed[i];
    }
    // A stable sort keeps writes of equal times in the order given: the first of them is first.
    std::vector<UnitWrite> writes = rows.writes;
    std::stable_sort(writes.begin(), writes.end(), [](const UnitWrite& a, const UnitWrite& b) {
        return a.row != b.row     ? a.row < b.row
               : a.unit != b.unit ? a.unit < b.unit
                                  : a.time < b.time;
    });
    for (size_t i = 0; i < writes.size(); ++i) {
        // After the sort, the first entry of each row and unit pair is that unit's earliest write,
        // and it alone decides firstPass. A unit that fails at 08:00 and passes at 08:05 gives
        // written 2, passed 1, failed 1, units 1 and firstPass 0.
        if (i == 0 || writes[i].row != writes[i - 1].row || writes[i].unit != writes[i - 1].unit) {
            ++counted[writes[i].row].units;
            counted[writes[i].row].firstPass += writes[i].passed;
        }
    }
    return counted;
}

std::vector<YieldRow> RecordSummary::Images() const {
    return Counted(images_);
}

std::vector<YieldRow> RecordSummary::Bays() const {
    return Counted(bays_);
}

YieldRow RecordSummary::All() const {
    std::vector<YieldRow> rows = Counted(all_);
    // No row exists until a record has been added, so an empty summary gives a default YieldRow.
    return rows.empty() ? YieldRow{} : rows.front();
}

}  // namespace zorvane
