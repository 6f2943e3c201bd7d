#pragma once
// Moments in a release file: RFC 3339 in UTC to the second, "2026-12-16T13:05:00Z", one text for
// each moment (no fractions, no offset but Z), so the signed form of a release has one spelling.

#include <cstdint>
#include <optional>
#include <string>

namespace zorvane {

// Seconds since 1970-01-01T00:00:00Z.
using UtcSeconds = int64_t;

// "YYYY-MM-DDTHH:MM:SSZ" for years 1970 to 9999; empty for anything else (another form, a day
// the month does not have, a leap second).
std::optional<UtcSeconds> ParseUtcSeconds(const std::string& text);

std::string FormatUtcSeconds(UtcSeconds seconds);

}  // namespace zorvane
