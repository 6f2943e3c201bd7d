#pragma once
// What a writer process of the production line tells its parent: one JSON object per line on its
// stdout, written and read by this module alone. Texts for people travel inside it as strings;
// the parent never reads meaning out of them.
//
//   {"event":"plan","kind":"firmware","byteCount":2756,"blockCount":11,"blockCommand":19}
//   {"event":"block","acknowledged":3,"elapsedMs":523}
//   {"event":"status","status":"updating-firmware-done"}
//   {"event":"message","text":"There is no device /dev/ttyUSB9. ..."}
//   {"event":"stopped","text":"/tmp/fw.bin was not found."}
//   {"event":"exit","code":5}

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "image/image.h"
#include "multiwrite/child_process.h"
#include "writer/writer.h"

namespace zorvane {

// The hidden `write` option that makes a writer speak this format instead of text for people.
inline constexpr const char* EVENTS_OPTION = "--events";

// The image is valid and this is what will be sent; comes before the port is opened.
struct PlanEvent {
    ImagePlan plan;
    bool operator==(const PlanEvent& other) const;
};

// Another block acknowledged: the count so far (from 1) and the milliseconds since the plan.
struct BlockEvent {
    uint32_t acknowledged = 0;
    uint64_t elapsedMs = 0;
    bool operator==(const BlockEvent&) const = default;
};

// A status text of the write, carried by a name that never changes with the wording.
struct StatusEvent {
    WriteStatus status = WriteStatus::Writing;
    bool operator==(const StatusEvent&) const = default;
};

// An explanation for the operator, one line or several (no trailing newline).
struct MessageEvent {
    std::string text;
    bool operator==(const MessageEvent&) const = default;
};

// The write ended before it had a status of its own (the image could not be read, a trace file
// could not be made): why, in the operator's words. Shown as a message is; a production record
// takes it for the status.
struct StoppedEvent {
    std::string text;
    bool operator==(const StoppedEvent&) const = default;
};

// The writer's exit code; the last event of a writer that ended as it meant to.
struct ExitEvent {
    int code = 0;
    bool operator==(const ExitEvent&) const = default;
};

using WriterEvent =
    std::variant<PlanEvent, BlockEvent, StatusEvent, MessageEvent, StoppedEvent, ExitEvent>;

// A writer's exit code once it has ended: the code it reported (its exit event), or else its
// process's code, where an exit without a failure code is no success (EXIT_INTERNAL). A writer
// ended from outside before it reported (killed, crashed) failed its write: EXIT_WRITE_FAILED.
// When it reported none, why says so in the operator's words; otherwise why is left empty.
int WriterExitCode(const std::optional<int>& reported, const ProcessEnd& process, std::string& why);

// Whether the writer was ended from outside before it reported its result: its write failed,
// and its record says so by the image's kind (ErrorStatusFor), whatever status it had shown.
bool WriterDied(const std::optional<int>& reported, const ProcessEnd& process);

// "Writing...Error" or "Updating firmware...Error", by the image's kind.
WriteStatus ErrorStatusFor(ImageKind kind);

// The event as one line, without the newline.
std::string FormatEvent(const WriterEvent& event);

// The event a line holds; nullopt for any other line (say, what a crashing runtime printed).
// Keys it does not know are skipped, so a newer writer may say more.
std::optional<WriterEvent> ParseEvent(std::string_view line);

}  // namespace zorvane
