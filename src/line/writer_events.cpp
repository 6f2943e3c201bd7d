/*
 * Turns writer events into flat JSON objects on one line and reads them back. FormatEvent picks
 * the fields by the event's type and builds the text with Line. ParseEvent lets Reader collect the
 * fields into a map, then chooses by the "event" field which of them it needs and checks their
 * types and ranges. A line that fails on the way gives an empty result, and fields the event does
 * not use are passed over. Names of statuses and kinds go through the same functions in both
 * directions, so the two sides agree.
 */
#include "line/writer_events.h"

#include <cstdio>
#include <limits>
#include <map>

namespace zorvane {

// Compares the plan field by field; a field added to ImagePlan has to be added here too, or plans
// that differ in it count as equal.
bool PlanEvent::operator==(const PlanEvent& other) const {
    return plan.kind == other.plan.kind && plan.byteCount == other.plan.byteCount &&
           plan.blockCount == other.plan.blockCount && plan.blockCommand == other.plan.blockCommand;
}

namespace {

// The format's names of the statuses; the texts people read live with the write operation.
const char* StatusName(WriteStatus status) {
    switch (status) {
        case WriteStatus::InvalidImage:
            return "invalid-image";
        case WriteStatus::CannotOpenPort:
            return "cannot-open-port";
        case WriteStatus::Writing:
            return "writing";
        case WriteStatus::UpdatingFirmware:
            return "updating-firmware";
        case WriteStatus::WritingError:
            return "writing-error";
        case WriteStatus::UpdatingFirmwareError:
            return "updating-firmware-error";
        case WriteStatus::WritingDone:
            return "writing-done";
        case WriteStatus::UpdatingFirmwareDone:
            return "updating-firmware-done";
    }
    // Reached by a value that no case names. StatusNamed ends its search on this null, so a
    // default text here would leave its loop without an end for an unknown name.
    return nullptr;
}

std::optional<WriteStatus> StatusNamed(std::string_view name) {
    // The statuses count up from 0 without gaps; StatusName knows each, and none past the last.
    for (int i = 0;; ++i) {
        // A gap in the enum's values would stop the search early and hide the statuses behind it.
        const auto status = static_cast<WriteStatus>(i);
        const char* known = StatusName(status);
        if (known == nullptr) {
            return std::nullopt;
        }
        if (name == known) {
            return status;
        }
    }
}

std::optional<ImageKind> KindNamed(std::string_view name) {
    // A kind missing from this list can be written but not read back.
    for (const ImageKind kind : {ImageKind::Program, ImageKind::Firmware}) {
        if (name == ImageKindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// ---- Writing

void AppendString(std::string& out, std::string_view text) {
    // Appends text to out as a quoted JSON string. Line breaks are escaped, which keeps an event
    // on one line whatever its text holds.
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Without the cast a UTF-8 byte from 0x80 up would be negative where char is
                // signed, and would be escaped as a control character.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;  // UTF-8 passes as it is
                }
        }
    }
    out += '"';
}

// Builds one object from left to right. The constructor writes the "event" field first, each Add
// returns the line so that calls can be chained, and Close returns the text with its brace,
// without a line break.
class Line {
  public:
    explicit Line(const char* event) { Add("event", event); }
    Line& Add(const char* key, std::string_view value) {
        Key(key);
        AppendString(text_, value);
        return *this;
    }
    // Takes the narrower integers too: a uint8_t block command of 0x41 widens to int64_t and is
    // written as 65, not as a character.
    Line& Add(const char* key, int64_t value) {
        Key(key);
        text_ += std::to_string(value);
        return *this;
    }
    std::string Close() { return text_ + "}"; }

  private:
    void Key(const char* key) {
        // The text is empty just before the first key, which therefore opens the object; later
        // keys follow a comma.
        text_ += text_.empty() ? '{' : ',';
        AppendString(text_, key);
        text_ += ':';
    }
    std::string text_;
};

// ---- Reading: a flat object whose values are strings or integers, which is all this format
// writes.

using Value = std::variant<std::string, int64_t>;
using Fields = std::map<std::string, Value, std::less<>>;

// Reads one object by moving at_ forward over the text, with no way back. After a false result the
// position and the output are left part way, so the reader and the fields are to be dropped.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool Object(Fields& fields) {
        if (!Take('{')) {
            return false;
        }
        // An empty object is accepted here; ParseEvent then refuses it for want of an "event"
        // field.
        if (Take('}')) {
            return AtEnd();
        }
        do {
            std::string key;
            // A key is required after each comma, so {"a":1,} is refused.
            if (!String(key) || !Take(':')) {
                return false;
            }
            // Peek and Integer do not skip blanks themselves, as Take does.
            Blanks();
            if (Peek() == '"') {
                std::string value;
                if (!String(value)) {
                    return false;
                }
                // A key that comes twice keeps its last value, even when the two differ in type.
                fields[key] = std::move(value);
            } else {
                int64_t value = 0;
                if (!Integer(value)) {
                    return false;
                }
                fields[key] = value;
            }
        } while (Take(','));
        // Catches what a value left behind: of 1.5 Integer reads the 1, and the point is neither a
        // comma nor a brace. Text after the object is refused as well.
        return Take('}') && AtEnd();
    }

  private:
    char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
    void Blanks() {
        // Line breaks are not blanks, so a line still carrying its "\n" or "\r" fails in AtEnd;
        // the caller has to cut it off.
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) {
            ++at_;
        }
    }
    bool Take(char c) {
        Blanks();
        // Peek also gives '\0' at the end of the text, so the bound is tested to keep at_ from
        // stepping past it.
        if (Peek() != c || at_ >= text_.size()) {
            return false;
        }
        ++at_;
        return true;
    }
    bool AtEnd() {
        Blanks();
        return at_ == text_.size();
    }

    // Appends the decoded string to out. It fails on a raw control character, an unknown escape or
    // a missing closing quote.
    bool String(std::string& out) {
        if (!Take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                return false;
            }
            // Steps past the escape's letter, so that CodePoint starts at the first hex digit.
            switch (text_[at_++]) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u':
                    if (!CodePoint(out)) {
                        return false;
                    }
                    break;
                default:
                    return false;
            }
        }
        return false;
    }

    // \uXXXX of the basic plane, as UTF-8; the format never needs surrogate pairs.
    bool CodePoint(std::string& out) {
        // at_ is never beyond the size here, so the subtraction cannot wrap.
        if (text_.size() - at_ < 4) {
            return false;
        }
        unsigned cp = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            const int digit = h >= '0' && h <= '9'   ? h - '0'
                              : h >= 'a' && h <= 'f' ? h - 'a' + 10
                              : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return false;
            }
            cp = cp * 16 + static_cast<unsigned>(digit);
        }
        // Half of a surrogate pair is no character and has no UTF-8 form, so an escaped pair is
        // refused at its first half.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            return false;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return true;
    }

    // Reads an optional minus and 1 to 18 digits, stopping at the first other character, which
    // Object then judges. Leading zeros are accepted and count as digits.
    bool Integer(int64_t& out) {
        const bool negative = Peek() == '-';
        if (negative) {
            ++at_;
        }
        const size_t first = at_;
        uint64_t value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            // Eighteen nines are below 2^63, so neither the sum nor the change of sign below can
            // overflow.
            if (at_ - first >= 18) {
                return false;  // beyond anything this format carries
            }
            value = value * 10 + static_cast<uint64_t>(text_[at_++] - '0');
        }
        // A lone minus ends here, as do true, null and nested objects or lists, none of which
        // begins with a digit.
        if (at_ == first) {
            return false;
        }
        out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
        return true;
    }

    std::string_view text_;
    size_t at_ = 0;
};

// Null both when the key is missing and when its value is an integer. The pointer leads into
// fields and is good no longer than the entry there.
const std::string* GetString(const Fields& fields, std::string_view key) {
    // The map's std::less<> lets a string_view be looked up without making a string of it.
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : std::get_if<std::string>(&it->second);
}

// The integer under key when it lies within [low, high].
std::optional<int64_t> GetInteger(const Fields& fields, std::string_view key, int64_t low,
                                  int64_t high) {
    const auto it = fields.find(key);
    if (it == fields.end()) {
        return std::nullopt;
    }
    const int64_t* value = std::get_if<int64_t>(&it->second);
    // A string such as "5" is not converted: it counts as no integer.
    if (value == nullptr || *value < low || *value > high) {
        return std::nullopt;
    }
    return *value;
}

// Held as int64_t so that the range test compares signed with signed, and a negative number stays
// below 0.
constexpr int64_t U32_MAX = std::numeric_limits<uint32_t>::max();

// Needs all four fields. The ranges asked for are those of the plan's own types, so the casts
// below lose nothing. The block count is taken as sent, not worked out again from the byte count.
std::optional<WriterEvent> PlanFrom(const Fields& fields) {
    const std::string* kindName = GetString(fields, "kind");
    const std::optional<ImageKind> kind = kindName ? KindNamed(*kindName) : std::nullopt;
    const auto bytes = GetInteger(fields, "byteCount", 0, U32_MAX);
    const auto blocks = GetInteger(fields, "blockCount", 0, U32_MAX);
    const auto command = GetInteger(fields, "blockCommand", 0, 0xFF);
    if (!kind || !bytes || !blocks || !command) {
        return std::nullopt;
    }
    ImagePlan plan;
    plan.kind = *kind;
    plan.byteCount = static_cast<uint32_t>(*bytes);
    plan.blockCount = static_cast<uint32_t>(*blocks);
    plan.blockCommand = static_cast<uint8_t>(*command);
    return PlanEvent{plan};
}

}  // namespace

// std::visit needs a call operator for each type in the variant, so a new event type does not
// build until it has one here. ParseEvent gives no such warning and must be extended by hand. A
// BlockEvent of 3 blocks after 120 ms gives {"event":"block","acknowledged":3,"elapsedMs":120}.
std::string FormatEvent(const WriterEvent& event) {
    struct Format {
        std::string operator()(const PlanEvent& e) const {
            return Line("plan")
                .Add("kind", ImageKindName(e.plan.kind))
                .Add("byteCount", e.plan.byteCount)
                .Add("blockCount", e.plan.blockCount)
                .Add("blockCommand", e.plan.blockCommand)
                .Close();
        }
        std::string operator()(const BlockEvent& e) const {
            return Line("block")
                .Add("acknowledged", e.acknowledged)
                .Add("elapsedMs", static_cast<int64_t>(e.elapsedMs))
                .Close();
        }
        std::string operator()(const StatusEvent& e) const {
            // The name is null for a value outside the enum, and a string_view must not be made
            // from null.
            const char* name = StatusName(e.status);
            return Line("status").Add("status", name ? name : "").Close();
        }
        std::string operator()(const MessageEvent& e) const {
            return Line("message").Add("text", e.text).Close();
        }
        std::string operator()(const StoppedEvent& e) const {
            return Line("stopped").Add("text", e.text).Close();
        }
        std::string operator()(const ExitEvent& e) const {
            return Line("exit").Add("code", e.code).Close();
        }
    };
    return std::visit(Format{}, event);
}

// Expects exactly one object without its line break. The events returned hold copies, so they
// outlive both line and fields.
std::optional<WriterEvent> ParseEvent(std::string_view line) {
    Fields fields;
    if (!Reader(line).Object(fields)) {
        return std::nullopt;
    }
    const std::string* event = GetString(fields, "event");
    if (event == nullptr) {
        return std::nullopt;
    }
    if (*event == "plan") {
        return PlanFrom(fields);
    }
    if (*event == "block") {
        const auto acknowledged = GetInteger(fields, "acknowledged", 0, U32_MAX);
        const auto elapsed =
            GetInteger(fields, "elapsedMs", 0, std::numeric_limits<int64_t>::max());
        // The bounds start at 0, so a negative count is refused before the casts could turn it
        // into a huge one.
        if (!acknowledged || !elapsed) {
            return std::nullopt;
        }
        return BlockEvent{static_cast<uint32_t>(*acknowledged), static_cast<uint64_t>(*elapsed)};
    }
    if (*event == "status") {
        const std::string* name = GetString(fields, "status");
        const std::optional<WriteStatus> status = name ? StatusNamed(*name) : std::nullopt;
        if (!status) {
            return std::nullopt;
        }
        return StatusEvent{*status};
    }
    // Both events carry a single text and differ in the type returned.
    if (*event == "message" || *event == "stopped") {
        const std::string* text = GetString(fields, "text");
        if (text == nullptr) {
            return std::nullopt;
        }
        if (*event == "stopped") {
            return StoppedEvent{*text};
        }
        return MessageEvent{*text};
    }
    if (*event == "exit") {
        // Exit codes may be negative; the bounds of int make the cast below exact.
        const auto code = GetInteger(fields, "code", std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max());
        if (!code) {
            return std::nullopt;
        }
        return ExitEvent{static_cast<int>(*code)};
    }
    // An event name not known here is refused like a malformed line.
    return std::nullopt;
}

}  // namespace zorvane
