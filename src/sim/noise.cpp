#include "sim/noise.h"

#include "link/protocol.h"

namespace zorvane {

void NoiseSource::Fill(std::span<uint8_t> out) {
    for (uint8_t& b : out) {
        // xorshift32: cheap, deterministic, so a failing run can be repeated.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // Plenty of 0xAA, so a reader meets AA 00, AA 89 and AA 95 in the noise too.
        uint8_t next = (state_ & 3) == 0 ? ACK_SEQUENCE[0] : static_cast<uint8_t>(state_ >> 8);
        if (last_ == ACK_SEQUENCE[0] && next == ACK_SEQUENCE[1]) {
            next = 0x44;
        }
        b = next;
        last_ = next;
    }
}

}  // namespace zorvane
