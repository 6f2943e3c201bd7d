#pragma once
// A station's message as the line view takes it from the broker: input that the view does not
// control, so it is parsed with a bound on its size and depth and checked against the shape the
// view reads. What does not fit is refused with the reason, never thrown.

#include <cstddef>
#include <string>

#include "text/json_line.h"

namespace zorvane {

// The largest message of one station that the view reads: a station's state with 64 bays is
// under 20 kB, a record under 2 kB.
constexpr size_t LINE_MESSAGE_MAX = 1024 * 1024;
// The deepest nesting of arrays and objects in a message: a station's is 4 deep.
constexpr size_t LINE_MESSAGE_DEPTH = 32;

enum class LineMessageKind { Status, State, Record };

// Parses payload as a JSON object of the kind's shape into value. False with why ("larger than
// 1 MiB", "\"online\" is not true or false") when it does not fit; value is then null.
bool ParseLineMessage(LineMessageKind kind, const std::string& payload, OrderedJson& value,
                      std::string& why);

}  // namespace zorvane
