#pragma once
// Base64 (RFC 4648, the standard alphabet, padded), as the release file carries its image and
// signature. Decoding is strict: one text for each byte string, so nothing can ride along in
// a release unseen (no whitespace, no other alphabet, no bits set past the end).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvane {

std::string EncodeBase64(const uint8_t* data, size_t size);

// Empty when text is not the canonical encoding of any bytes.
std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text);

}  // namespace zorvane
