#pragma once
// The line view's --mqtt-topic: which stations it shows, as an MQTT topic filter over their
// prefixes ("zorvane/line3/station/+", "zorvane/+/station/+", an earlier "plant1/flash/+/+").

#include <string>

namespace zorvane {

// Every station of every line, in the plant's scheme (zorvane/LINE/station/NAME).
constexpr const char* DEFAULT_LINE_FILTER = "zorvane/+/station/+";

// Levels of at least one character separated by '/', none beginning with '$', '+' only as a
// whole level, no '#' (the view subscribes to FILTER/status, FILTER/state and FILTER/records, and
// '#' may only end a filter), no '/' at either end, no NUL, at most 200 bytes. False with why
// otherwise.
bool CheckLineFilter(const std::string& filter, std::string& error);

}  // namespace zorvane
