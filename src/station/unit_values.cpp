/*
 * Supplies the unit fields of each board from its label, a number range or a list file, and keeps
 * its place in ranges and lists across restarts. ParseUnitValueSource reads one option, Open
 * prepares all sources and replays the journal of earlier takes, and Take then gives one board its
 * values. The place is a source's next: the number to give next for a range, an index into the
 * lines for a list. Open must have succeeded before Take, because it opens the journal that Save
 * appends to.
 */
#include "station/unit_values.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "records/append_only_file.h"
#include "text/file_stream.h"
#include "text/system_error.h"
#include "text/utf8_path.h"
#include "writer/exit_codes.h"

namespace zorvane {

namespace {

using Json = nlohmann::ordered_json;

// At most 19 digits, so the largest input, 9999999999999999999, still fits in 64 bits: std::stoull
// cannot throw for overflow, and adding 1 later cannot wrap. The digit test keeps out signs and
// spaces, which std::stoull would accept. On failure value is left as it was.
bool ParseDecimal(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoull(text);
    return true;
}

// Borrows EncodeUnitValue with a made-up six-byte field, so a range accepts the same spellings as
// a MAC field does. The first byte is the most significant: 02:00:5E:10:00:00 becomes
// 0x02005E100000, and counting up moves the last byte first.
bool ParseMacNumber(const std::string& text, uint64_t& value) {
    UnitField field{"m", 0, 6, UnitFieldFormat::Mac};
    uint8_t bytes[6];
    std::string error;
    if (!EncodeUnitValue(field, text, bytes, error)) {
        return false;
    }
    value = 0;
    for (const uint8_t b : bytes) {
        value = value << 8 | b;
    }
    return true;
}

std::string MacText(uint64_t value) {
    // Six pairs of digits and five colons make 17 characters, plus the terminating NUL.
    char text[18];
    std::snprintf(
        text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
        static_cast<unsigned>(value >> 40 & 0xFF), static_cast<unsigned>(value >> 32 & 0xFF),
        static_cast<unsigned>(value >> 24 & 0xFF), static_cast<unsigned>(value >> 16 & 0xFF),
        static_cast<unsigned>(value >> 8 & 0xFF), static_cast<unsigned>(value & 0xFF));
    return text;
}

}  // namespace

bool ParseUnitValueSource(const std::string& text, UnitValueSource& source, std::string& error) {
    // Only the first equals sign separates, so a list's path may contain more of them.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = "--unit-value \"" + text +
                "\" is not NAME=SOURCE (label, range:FIRST-LAST or list:FILE)";
        return false;
    }
    // Filled here and copied to source at the very end, so a failed call leaves the caller's
    // source untouched.
    UnitValueSource parsed;
    parsed.name = text.substr(0, equals);
    parsed.text = text.substr(equals + 1);
    if (!CheckUnitFieldName(parsed.name, error)) {
        error = "--unit-value: " + error;
        return false;
    }
    const std::string& what = parsed.text;
    if (what == "label") {
        parsed.kind = UnitValueSource::Kind::Label;
    } else if (what.rfind("list:", 0) == 0 && what.size() > 5) {
        parsed.kind = UnitValueSource::Kind::List;
        parsed.path = what.substr(5);
    } else if (what.rfind("range:", 0) == 0) {
        parsed.kind = UnitValueSource::Kind::Range;
        const std::string range = what.substr(6);
        // Splits at the first dash, so the first MAC address cannot be written with dashes.
        // Without any dash last stays empty, which ParseDecimal refuses.
        const size_t dash = range.find('-');
        const std::string first = range.substr(0, dash);
        const std::string last = dash == std::string::npos ? "" : range.substr(dash + 1);
        // Both ends must be of the same kind. Decimal is tried first, so two ends of digits alone
        // count as numbers; a half-finished decimal attempt does no harm, as the MAC attempt
        // overwrites first and last.
        const bool numbers = ParseDecimal(first, parsed.first) && ParseDecimal(last, parsed.last);
        parsed.mac =
            !numbers && ParseMacNumber(first, parsed.first) && ParseMacNumber(last, parsed.last);
        if (!numbers && !parsed.mac) {
            error = "--unit-value " + text +
                    ": a range is range:FIRST-LAST of numbers (20240001-20249999) or of MAC "
                    "addresses (02:00:5E:10:00:00-02:00:5E:10:FF:FF)";
            return false;
        }
        if (parsed.first > parsed.last) {
            error = "--unit-value " + text + ": the range's first value is above its last";
            return false;
        }
        // A leading zero asks for a fixed width: 0001-0500 gives "0007" for 7, while 1-500 gives
        // "7".
        if (numbers && first.size() > 1 && first[0] == '0') {
            parsed.width = first.size();
        }
    } else {
        error = "--unit-value " + text + ": the source is label, range:FIRST-LAST or list:FILE";
        return false;
    }
    source = parsed;
    return true;
}

// Sources are gathered in kept and become sources_ only when everything has succeeded. The exit
// code starts as a usage error, and the steps that fail on a file change it.
bool UnitValues::Open(const std::vector<UnitValueSource>& sources, const std::string& statePath,
                      int& exitCode, std::string& message) {
    exitCode = EXIT_USAGE;
    std::vector<Kept> kept;
    for (const UnitValueSource& source : sources) {
        for (const Kept& k : kept) {
            if (k.source.name == source.name) {
                message = "--unit-value: the field " + source.name + " has two sources";
                return false;
            }
        }
        Kept k{source, 0, {}};
        if (source.kind == UnitValueSource::Kind::List) {
            std::string content;
            const std::optional<std::string> text = ReadFileText(source.path, content) == 0
                                                        ? std::optional<std::string>(content)
                                                        : std::nullopt;
            if (!text) {
                message = "--unit-value " + source.name + "=" + source.text + ": cannot read " +
                          source.path + ".";
                exitCode = EXIT_FILE_ERROR;
                return false;
            }
            size_t start = 0;
            // Splits the file into values, with LF or CR LF ends and with or without a last one.
            // Empty lines are skipped, so an index into lines counts values, not lines of the
            // file: "a", an empty line and "b" give a at 0 and b at 1.
            while (start < text->size()) {
                size_t end = text->find('\n', start);
                if (end == std::string::npos) {
                    end = text->size();
                }
                std::string line = text->substr(start, end - start);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                if (!line.empty()) {
                    k.lines.push_back(line);
                }
                start = end + 1;
            }
        }
        if (source.kind == UnitValueSource::Kind::Range) {
            k.next = source.first;
        }
        kept.push_back(std::move(k));
    }
    // Labels alone leave nothing to remember: then no lock is taken and journal_ stays unset,
    // which is fine because Take calls Save only after drawing from a range or list.
    const bool keeps = std::any_of(kept.begin(), kept.end(), [](const Kept& k) {
        return k.source.kind != UnitValueSource::Kind::Label;
    });
    if (keeps && statePath.empty()) {
        message =
            "--unit-value with a range or a list needs --report: what was taken is kept "
            "beside the report";
        return false;
    }
    if (keeps) {
        std::error_code error;
        // The absolute path makes two stations started in different directories meet at the same
        // key for the same file. The lock comes before the journal is read, or another station
        // could take values between that read and this one's first append.
        const std::filesystem::path absolute =
            std::filesystem::absolute(Utf8Path(statePath), error);
        const std::string key = "unit-values:" + (error ? statePath : PathUtf8(absolute));
        const BayLockResult locked = LockKey(key, statePath, lock_, message);
        if (locked != BayLockResult::Taken) {
            exitCode = locked == BayLockResult::InUse ? EXIT_USAGE : EXIT_FILE_ERROR;
            return false;
        }
        // What was taken before: a range goes on after the last value given from it, a list
        // after the last line given from it, so nothing is given twice across restarts.
        std::string content;
        const int readError = ReadFileText(statePath, content);
        // A file that does not exist is the normal first start, with nothing taken yet.
        if (readError != 0 && readError != ENOENT) {
            message = "Cannot read " + statePath +
                      ", the unit values taken; the station does "
                      "not start so as never to give a value twice.";
            exitCode = EXIT_FILE_ERROR;
            return false;
        }
        // The journal of values taken, a line each take: the last value of each field. A line
        // torn by a crash is a take that never finished, whose values no board got.
        std::map<std::string, std::string> last;
        size_t start = 0;
        while (start < content.size()) {
            size_t end = content.find('\n', start);
            if (end == std::string::npos) {
                end = content.size();
            }
            // With exceptions turned off a line that does not parse comes back as a discarded
            // value, which is no object and is skipped. Later lines overwrite earlier ones, so
            // each field ends with its latest value.
            const Json line =
                Json::parse(content.begin() + static_cast<std::ptrdiff_t>(start),
                            content.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
            if (line.is_object()) {
                for (const auto& [name, value] : line.items()) {
                    if (value.is_string()) {
                        last[name] = value.get<std::string>();
                    }
                }
            }
            start = end + 1;
        }
        // A range goes on after the last value given from it, a list after the last line given
        // from it, so nothing is given twice across restarts.
        for (Kept& k : kept) {
            // A field the journal does not mention starts at its source's beginning, and journal
            // entries without a source are ignored.
            const auto it = last.find(k.source.name);
            if (it == last.end()) {
                continue;
            }
            if (k.source.kind == UnitValueSource::Kind::Range) {
                uint64_t value = 0;
                const bool parsed = k.source.mac ? ParseMacNumber(it->second, value)
                                                 : ParseDecimal(it->second, value);
                // A value outside the range came from another one and is ignored. With "120" in
                // the journal, 1-500 goes on at 121, while a new range 1000-1999 starts at 1000.
                if (parsed && value >= k.source.first && value <= k.source.last) {
                    k.next = value + 1;  // past last when it was the last: run out
                }
            } else if (k.source.kind == UnitValueSource::Kind::List) {
                // The place is found by the value's text, not by a stored index, so lines added
                // ahead of it do not shift the place. If the value is no longer in the list, the
                // list starts from its top.
                const auto at = std::find(k.lines.begin(), k.lines.end(), it->second);
                if (at != k.lines.end()) {
                    k.next = static_cast<uint64_t>(at - k.lines.begin()) + 1;
                }
            }
        }
        uint32_t code = 0;
        journal_ = AppendOnlyFile::Open(statePath, code);
        if (!journal_) {
            message = "Cannot open " + statePath +
                      " for the unit values taken: " + SystemErrorMessage(code) + ".";
            exitCode = EXIT_FILE_ERROR;
            return false;
        }
    }
    sources_ = std::move(kept);
    statePath_ = statePath;
    exitCode = EXIT_OK;
    return true;
}

// Names the first field without a source, or returns an empty string when each has one. Take uses
// the same text for its own refusal.
std::string UnitValues::Missing(const std::vector<UnitField>& fields) const {
    for (const UnitField& field : fields) {
        const bool given = std::any_of(sources_.begin(), sources_.end(),
                                       [&](const Kept& k) { return k.source.name == field.name; });
        if (!given) {
            return "the station has no source for its unit field " + UnitFieldText(field) +
                   " (--unit-value " + field.name + "=...)";
        }
    }
    return {};
}

// at must lie within the source, since a list is indexed without a check; Take asks LeftOf first.
std::string UnitValues::ValueText(const Kept& kept, uint64_t at) const {
    if (kept.source.kind == UnitValueSource::Kind::List) {
        return kept.lines[at];
    }
    if (kept.source.mac) {
        return MacText(at);
    }
    std::string text = std::to_string(at);
    if (text.size() < kept.source.width) {
        text.insert(0, kept.source.width - text.size(), '0');
    }
    return text;
}

// Both ends of a range count: next 121 and last 500 leave 380. The comparison comes before the
// subtraction because these are unsigned, and a source that has run out would wrap to a huge
// number.
uint64_t UnitValues::LeftOf(const Kept& kept) const {
    if (kept.source.kind == UnitValueSource::Kind::List) {
        return kept.next >= kept.lines.size() ? 0 : kept.lines.size() - kept.next;
    }
    return kept.next > kept.source.last ? 0 : kept.source.last - kept.next + 1;
}

// All or nothing: the places move on in a copy, and each return of false leaves sources_ and
// values as they were. A board refused for its second field therefore does not use up the number
// drawn for its first.
bool UnitValues::Take(const std::vector<UnitField>& fields, const std::string& label,
                      FieldValues& values, std::string& why, bool* outOfValues) {
    std::vector<Kept> after = sources_;
    FieldValues taken;
    FieldValues given;  // from ranges and lists, as their sources give them
    bool stored = false;
    for (const UnitField& field : fields) {
        const auto it = std::find_if(after.begin(), after.end(),
                                     [&](const Kept& k) { return k.source.name == field.name; });
        if (it == after.end()) {
            why = Missing(fields);
            return false;
        }
        std::string value;
        if (it->source.kind == UnitValueSource::Kind::Label) {
            if (label.empty()) {
                why = "the unit field " + field.name +
                      " takes the unit's label, and none was "
                      "scanned (--unit scan)";
                return false;
            }
            value = label;
        } else {
            if (LeftOf(*it) == 0) {
                why = std::string("the ") +
                      (it->source.kind == UnitValueSource::Kind::List ? "list" : "range") + " of " +
                      field.name + " (" + it->source.text +
                      ") has run out: no further board is written until the station is given "
                      "more (a restart with a new range or list)";
                // Set only when a range or list has run out and never cleared here, so the caller
                // has to start it at false.
                if (outOfValues) {
                    *outOfValues = true;
                }
                return false;
            }
            value = ValueText(*it, it->next);
            it->next += 1;
            stored = true;
            // The journal gets the source's own text, not the canonical form that goes to the
            // board: Open compares it with the list's lines, and a different spelling would not be
            // found there.
            given[field.name] = value;
        }
        // A value the field cannot hold is refused before anything is taken.
        std::vector<uint8_t> bytes(field.length);
        std::string canonical;
        if (!EncodeUnitValue(field, value, bytes.data(), why, &canonical)) {
            return false;
        }
        taken[field.name] = canonical;
    }
    // Written to the journal before the values are handed out. A crash in between skips a value,
    // whereas the other order could give the same one again after a restart.
    if (stored && !Save(given, why)) {
        return false;
    }
    sources_ = std::move(after);
    values = std::move(taken);
    return true;
}

// The whole take goes out as one line, such as {"serial":"0007"}, so that its fields are recorded
// together. The JSON text is compact and escapes line breaks inside values, so the newline added
// here is the only one in it.
bool UnitValues::Save(const FieldValues& taken, std::string& why) const {
    const Json line = taken;
    uint32_t code = 0;
    if (!journal_->Append(line.dump() + "\n", code)) {
        why = "the unit values taken cannot be kept in " + statePath_ + ": " +
              (code == 0 ? std::string("the system took only part of them")
                         : SystemErrorMessage(code)) +
              "; no value is given";
        return false;
    }
    return true;
}

// A label has no count, which differs from a count of 0 for a source that has run out.
std::vector<ValuesLeft> UnitValues::Left() const {
    std::vector<ValuesLeft> left;
    for (const Kept& k : sources_) {
        left.push_back({k.source.name, k.source.text,
                        k.source.kind == UnitValueSource::Kind::Label
                            ? std::nullopt
                            : std::optional<uint64_t>(LeftOf(k))});
    }
    return left;
}

}  // namespace zorvane
