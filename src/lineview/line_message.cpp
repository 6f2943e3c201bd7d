/*
 * Decides whether a station's payload may enter the view. ParseLineMessage bounds the size, then
 * the nesting, then parses, and hands the object to the check for its kind. Those checks are built
 * from Field, which tests one key against a Type and words the reason for a refusal. LineState
 * reads the accepted values without testing them again in several places, so loosening a check
 * here can make it throw there.
 */
#include "lineview/line_message.h"

namespace zorvane {

namespace {

// The deepest nesting of payload, counted on its bytes before any parse (the parsed value is
// rendered and freed recursively: a deep one would overflow the stack there). Brackets inside
// strings do not count; what is not JSON is left to the parser.
size_t Depth(const std::string& payload, size_t stopAbove) {
    // One pass with a counter: {"a":[1,{"b":2}]} reaches 3.
    size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const char c : payload) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // Stops at the first level too many, so a result above stopAbove means "deeper than
            // that", not the full depth.
            if (deepest > stopAbove) {
                return deepest;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket without its opening one must not wrap the unsigned depth; the
            // parser refuses such text later.
            --depth;
        }
    }
    return deepest;
}

enum class Type { Text, TextOrNull, Truth, Count, CountOrNull, Integer };

bool Fits(const OrderedJson& value, Type type) {
    switch (type) {
        case Type::Text:
            return value.is_string();
        case Type::TextOrNull:
            return value.is_string() || value.is_null();
        case Type::Truth:
            return value.is_boolean();
        case Type::Count:
            return value.is_number_unsigned();
        case Type::CountOrNull:
            return value.is_number_unsigned() || value.is_null();
        case Type::Integer:
            return value.is_number_integer();
    }
    return false;
}

// The words follow the key's name in Field, as in "online" is not true or false.
const char* TypeName(Type type) {
    switch (type) {
        case Type::Text:
            return "is not text";
        case Type::TextOrNull:
            return "is not text or null";
        case Type::Truth:
            return "is not true or false";
        case Type::Count:
            return "is not a count (a whole number from 0)";
        case Type::CountOrNull:
            return "is not a count (a whole number from 0) or null";
        case Type::Integer:
            return "is not a whole number";
    }
    return "";
}

// Checks the field key of object: missing is fine unless required.
bool Field(const OrderedJson& object, const char* key, Type type, bool required,
           const std::string& where, std::string& why) {
    // A key with the value null is present, not missing, so it passes only for the types that
    // allow null.
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            why = where + "\"" + key + "\" is missing";
        }
        return !required;
    }
    if (!Fits(*it, type)) {
        why = where + "\"" + key + "\" " + TypeName(type);
        return false;
    }
    return true;
}

bool CheckStatus(const OrderedJson& status, std::string& why) {
    // The chain stops at the first field that fails, so why names that one. "online" is required
    // because LineState reads it as a bool without looking.
    return Field(status, "online", Type::Truth, true, "", why) &&
           Field(status, "host", Type::TextOrNull, false, "", why) &&
           Field(status, "since", Type::TextOrNull, false, "", why) &&
           Field(status, "version", Type::TextOrNull, false, "", why);
}

// The release a station follows: the view compares the stations' sequences on each topic.
bool CheckRelease(const OrderedJson& state, std::string& why) {
    const auto release = state.find("release");
    // Missing and null both mean that the station follows no release.
    if (release == state.end() || release->is_null()) {
        return true;
    }
    if (!release->is_object()) {
        why = "\"release\" is not an object";
        return false;
    }
    const std::string where = "release: ";
    // "topic" is required once there is a release: LineState takes it as a string unchecked.
    return Field(*release, "topic", Type::Text, true, where, why) &&
           Field(*release, "name", Type::TextOrNull, false, where, why) &&
           Field(*release, "sequence", Type::CountOrNull, false, where, why) &&
           Field(*release, "since", Type::TextOrNull, false, where, why);
}

// What the view itself reads of a state (the line's totals, the release); the rest goes to the
// page as the station sent it, and the page draws what it can.
bool CheckState(const OrderedJson& state, std::string& why) {
    if (!Field(state, "passed", Type::Count, false, "", why) ||
        !Field(state, "failed", Type::Count, false, "", why) || !CheckRelease(state, why)) {
        return false;
    }
    const auto bays = state.find("bays");
    if (bays == state.end() || bays->is_null()) {
        return true;
    }
    if (!bays->is_array()) {
        why = "\"bays\" is not a list";
        return false;
    }
    for (size_t i = 0; i < bays->size(); ++i) {
        const OrderedJson& bay = (*bays)[i];
        // An entry that is not an object passes and still counts as a bay. In an object a "state"
        // of another type is refused, since LineState reads it as text and would throw. The reason
        // counts the bays from 1.
        if (bay.is_object() &&
            !Field(bay, "state", Type::Text, false, "bay " + std::to_string(i + 1) + ": ", why)) {
            return false;
        }
    }
    return true;
}

bool CheckRecord(const OrderedJson& record, std::string& why) {
    // "time" and "status" must be there; "exit" may be negative, unlike the counts.
    return Field(record, "time", Type::Text, true, "", why) &&
           Field(record, "status", Type::Text, true, "", why) &&
           Field(record, "id", Type::TextOrNull, false, "", why) &&
           Field(record, "exit", Type::Integer, false, "", why);
}

}  // namespace

bool ParseLineMessage(LineMessageKind kind, const std::string& payload, OrderedJson& value,
                      std::string& why) {
    // Set first, so that each return below that refuses the payload leaves value null.
    value = nullptr;
    if (payload.size() > LINE_MESSAGE_MAX) {
        why = "larger than 1 MiB (" + std::to_string(payload.size()) + " bytes)";
        return false;
    }
    // Has to come before the parse, which builds the nested value that the limit guards against.
    if (Depth(payload, LINE_MESSAGE_DEPTH) > LINE_MESSAGE_DEPTH) {
        why = "nested deeper than " + std::to_string(LINE_MESSAGE_DEPTH) + " levels";
        return false;
    }
    // With false as the last argument the parser returns a discarded value instead of throwing.
    OrderedJson parsed = OrderedJson::parse(payload, nullptr, false);
    if (parsed.is_discarded()) {
        why = "not JSON";
        return false;
    }
    if (!parsed.is_object()) {
        why = "not a JSON object";
        return false;
    }
    const bool fits = kind == LineMessageKind::Status  ? CheckStatus(parsed, why)
                      : kind == LineMessageKind::State ? CheckState(parsed, why)
                                                       : CheckRecord(parsed, why);
    if (fits) {
        // Handed over only after the check, so the caller never holds a value of the wrong shape.
        value = std::move(parsed);
    }
    return fits;
}

}  // namespace zorvane
