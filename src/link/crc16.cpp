/*
 * Folds a buffer byte by byte; zero length returns crc unchanged.
 */
#include "link/crc16.h"

namespace zorvane {

uint16_t Crc16(const uint8_t* data, size_t length, uint16_t crc) {
    for (size_t i = 0; i < length; ++i) {
        crc = Crc16Update(crc, data[i]);
    }
    return crc;
}

}  // namespace zorvane
