#pragma once
// CRC-16/MCRF4XX: reflected polynomial 0x8408, start 0xFFFF, no final XOR (check 0x6F91).

#include <cstddef>
#include <cstdint>

namespace zorvane {

constexpr uint16_t CRC16_INIT = 0xFFFF;

// One byte folded into the CRC, the byte-wise form that needs no table.
constexpr uint16_t Crc16Update(uint16_t crc, uint8_t byte) {
    uint8_t x = static_cast<uint8_t>(byte ^ (crc & 0xFF));
    x = static_cast<uint8_t>(x ^ (x << 4));
    return static_cast<uint16_t>(((x << 8) | (crc >> 8)) ^ (x >> 4) ^ (x << 3));
}

// CRC of length bytes, continuing from crc.
uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc = CRC16_INIT);

}  // namespace zorvane
