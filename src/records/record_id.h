#pragma once
// A record's id: a UUIDv7 (RFC 9562), so that whoever takes records from more than one path (the
// report file, the broker after a reconnection) can tell a record seen twice from two records, and
// ids sort by the time they were made.

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace zorvane {

// "0190163d-8694-739b-aea5-966c26f8ad91": 48 bits of Unix milliseconds, version 7, variant 10,
// the other 74 bits from random (its first 10 bytes; the bits that version and variant take are
// dropped).
std::string FormatUuidV7(uint64_t unixMs, const std::array<uint8_t, 10>& random);

// A new id for a record made now, from the system's random source. Should that source fail,
// the random bits come from a generator seeded by the clock and an address, still unique enough
// to tell records apart.
std::string NewRecordId(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace zorvane
