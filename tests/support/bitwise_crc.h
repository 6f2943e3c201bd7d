#pragma once
// CRC-16/MCRF4XX computed bit by bit (reflected polynomial 0x8408, start 0xFFFF, no final XOR),
// apart from the product's table: the tests' independent check of an image's CRC.

#include <cstddef>
#include <cstdint>

namespace testing_support {

inline uint16_t BitwiseCrc(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

}  // namespace testing_support
