/*
 * Turns a writer's events into single lines of JSON and back, and settles which exit code a
 * writer's end counts as. FormatEvent picks the fields by the event's type; ParseEvent picks the
 * type by the "event" field and checks each value it needs before narrowing it, so a line yields a
 * complete event or nullopt. Both directions take status and kind names from the same functions,
 * which keeps them in step. The exit code functions combine the reported code, if there was one,
 * with how the process ended. Nothing is kept between calls.
 */
#include "multiwrite/writer_events.h"

#include <limits>

#include "text/json_line.h"
#include "writer/exit_codes.h"

namespace zorvane {

// Compares the four fields the format carries; a field added to the plan line has to be added here
// as well.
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
    // StatusNamed ends its search at this null. A status without a case above would end it early
    // and hide the statuses that follow.
    return nullptr;
}

std::optional<WriteStatus> StatusNamed(std::string_view name) {
    // The statuses count up from 0 without gaps; StatusName knows each, and none past the last.
    for (int i = 0;; ++i) {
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
    // A new kind must join this list, or PlanFrom will refuse its plan lines.
    for (const ImageKind kind : {ImageKind::Program, ImageKind::Firmware}) {
        if (name == ImageKindName(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

// ---- Reading: only what this format writes counts, anything else in a value makes the line no
// event; none of these lookups throws.

const std::string* GetString(const nlohmann::json& object, std::string_view key) {
    const auto it = object.find(key);
    // The pointer leads into object, so it is good only as long as object lives unchanged. A
    // missing key and a value of another type both give null.
    return it == object.end() || !it->is_string() ? nullptr : it->get_ptr<const std::string*>();
}

// The integer under key when it lies within [low, high]; a number with a fraction or an exponent
// is none.
std::optional<int64_t> GetInteger(const nlohmann::json& object, std::string_view key, int64_t low,
                                  int64_t high) {
    const auto it = object.find(key);
    if (it == object.end()) {
        return std::nullopt;
    }
    int64_t value = 0;
    if (it->is_number_unsigned()) {  // what the parser makes of any integer from 0 up
        const uint64_t positive = it->get<uint64_t>();
        // Checked before the cast, which would turn 18446744073709551615 into -1, a value that the
        // range of an exit code admits.
        if (positive > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return std::nullopt;
        }
        value = static_cast<int64_t>(positive);
    } else if (it->is_number_integer()) {
        // From parsed text, only negative integers get here.
        value = it->get<int64_t>();
    } else {
        return std::nullopt;
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Kept as int64_t to serve as a bound for GetInteger. It makes the later casts to uint32_t
// lossless: 4294967295 passes, 4294967296 is refused.
constexpr int64_t U32_MAX = std::numeric_limits<uint32_t>::max();

std::optional<WriterEvent> PlanFrom(const nlohmann::json& fields) {
    const std::string* kindName = GetString(fields, "kind");
    const std::optional<ImageKind> kind = kindName ? KindNamed(*kindName) : std::nullopt;
    const auto bytes = GetInteger(fields, "byteCount", 0, U32_MAX);
    const auto blocks = GetInteger(fields, "blockCount", 0, U32_MAX);
    // The block command is a single byte: 19 passes, while 256 is refused instead of wrapping to 0
    // in the cast below.
    const auto command = GetInteger(fields, "blockCommand", 0, 0xFF);
    // These test whether a value was found, not whether it is zero: a byteCount of 0 is accepted.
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

std::string FormatEvent(const WriterEvent& event) {
    // One overload for each type in WriterEvent: std::visit does not compile if a type is added
    // without one. The keys written here are the ones ParseEvent looks up, so rename them in both
    // places.
    struct Format {
        OrderedJson operator()(const PlanEvent& e) const {
            return {{"event", "plan"},
                    {"kind", ImageKindName(e.plan.kind)},
                    {"byteCount", e.plan.byteCount},
                    {"blockCount", e.plan.blockCount},
                    {"blockCommand", e.plan.blockCommand}};
        }
        OrderedJson operator()(const BlockEvent& e) const {
            return {
                {"event", "block"}, {"acknowledged", e.acknowledged}, {"elapsedMs", e.elapsedMs}};
        }
        OrderedJson operator()(const StatusEvent& e) const {
            // The name is null for a value outside the enum, and a null pointer must not be made
            // into a JSON string.
            const char* name = StatusName(e.status);
            return {{"event", "status"}, {"status", name ? name : ""}};
        }
        OrderedJson operator()(const MessageEvent& e) const {
            return {{"event", "message"}, {"text", e.text}};
        }
        OrderedJson operator()(const StoppedEvent& e) const {
            return {{"event", "stopped"}, {"text", e.text}};
        }
        OrderedJson operator()(const ExitEvent& e) const {
            return {{"event", "exit"}, {"code", e.code}};
        }
    };
    return JsonLine(std::visit(Format{}, event));
}

std::optional<WriterEvent> ParseEvent(std::string_view line) {
    // Without exceptions: a line that is no JSON comes back discarded. Read into the sorted object,
    // whose lookups stay quick however many keys a line holds.
    const nlohmann::json fields = nlohmann::json::parse(line, nullptr, false);
    // Refuses a discarded parse and also valid JSON that is no object, such as 5 or [1].
    if (!fields.is_object()) {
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
        // The field is a uint64_t, but GetInteger returns int64_t, so anything above that type's
        // maximum is refused.
        const auto elapsed =
            GetInteger(fields, "elapsedMs", 0, std::numeric_limits<int64_t>::max());
        if (!acknowledged || !elapsed) {
            return std::nullopt;
        }
        return BlockEvent{static_cast<uint32_t>(*acknowledged), static_cast<uint64_t>(*elapsed)};
    }
    if (*event == "status") {
        const std::string* name = GetString(fields, "status");
        const std::optional<WriteStatus> status = name ? StatusNamed(*name) : std::nullopt;
        // An unknown status name drops the whole line, unlike an unknown key, which is merely
        // passed over.
        if (!status) {
            return std::nullopt;
        }
        return StatusEvent{*status};
    }
    // Both kinds carry just a text and differ only in the type returned. The text is copied into
    // the event, because the pointer leads into fields, which ends with this call.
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
        // Negative codes are allowed; the bounds are those of int, so the cast below loses
        // nothing.
        const auto code = GetInteger(fields, "code", std::numeric_limits<int>::min(),
                                     std::numeric_limits<int>::max());
        if (!code) {
            return std::nullopt;
        }
        return ExitEvent{static_cast<int>(*code)};
    }
    // An event name that matches none of the above is treated like a line that holds no event.
    return std::nullopt;
}

int WriterExitCode(const std::optional<int>& reported, const ProcessEnd& process,
                   std::string& why) {
    // The reported code wins however the process ended: a writer that reported 5 and then crashed
    // still gives 5, with why empty.
    if (reported) {
        why.clear();
        return *reported;
    }
    // As reported is empty by now, this comes down to whether process.abnormal has text. That text
    // is appended to "the writer process ", so it must read on from there.
    if (WriterDied(reported, process)) {
        why = "the writer process " + process.abnormal;
        return EXIT_WRITE_FAILED;
    }
    why = "the writer ended without reporting its result (exit code " +
          std::to_string(process.code) + ")";
    // A process code of 3 is passed on as 3; only EXIT_OK is replaced. The text in why names the
    // process's own code in either case.
    return process.code == EXIT_OK ? EXIT_INTERNAL : process.code;
}

bool WriterDied(const std::optional<int>& reported, const ProcessEnd& process) {
    // Only process.abnormal decides here; a failure code alone does not count as having died.
    return !reported && !process.abnormal.empty();
}

WriteStatus ErrorStatusFor(ImageKind kind) {
    // Every kind but Firmware gets WritingError, so a new kind would fall under it without a
    // warning.
    return kind == ImageKind::Firmware ? WriteStatus::UpdatingFirmwareError
                                       : WriteStatus::WritingError;
}

}  // namespace zorvane
