#pragma once
// Valid images built in memory, the way zorvane-cli pack builds them.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "link/crc16.h"

namespace testing_support {

// Stores value little-endian at byte at, growing v when it is shorter.
inline void PutLe32(std::vector<uint8_t>& v, size_t at, uint32_t value) {
    if (v.size() < at + 4) {
        v.resize(at + 4);
    }
    for (size_t i = 0; i < 4; ++i) {
        v[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Content bytes that differ from block to block and from one image to the next.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) {
        v[i] = static_cast<uint8_t>((i * 31 + (i >> 8) * 7 + seed) & 0xFF);
    }
    return v;
}

// A program image of total length 8 + content.size().
inline std::vector<uint8_t> ProgramImage(const std::vector<uint8_t>& content) {
    std::vector<uint8_t> v(8 + content.size());
    std::copy(content.begin(), content.end(), v.begin() + 8);
    PutLe32(v, 4, static_cast<uint32_t>(v.size()));
    PutLe32(v, 0, zorvane::Crc16(v.data() + 4, v.size() - 4));
    return v;
}

inline std::vector<uint8_t> FirmwareImage(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> v(zorvane::FIRMWARE_HEADER_SIZE + payload.size());
    std::copy(payload.begin(), payload.end(), v.begin() + zorvane::FIRMWARE_HEADER_SIZE);
    PutLe32(v, 0, zorvane::FIRMWARE_MAGIC);
    PutLe32(v, 8, static_cast<uint32_t>(payload.size()));
    v[4] = 0x5E;  // header bytes the writer passes on unexamined
    v[255] = 0xE5;
    const uint16_t crc = zorvane::Crc16(payload.data(), payload.size());
    v[14] = static_cast<uint8_t>(crc);
    v[15] = static_cast<uint8_t>(crc >> 8);
    return v;
}

}  // namespace testing_support
