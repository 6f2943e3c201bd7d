#pragma once
// Low-latency mode of a serial driver. Many USB-serial adapters hold received bytes up to 16 ms
// before passing them on, which adds that much to every acknowledgement; drivers that support it
// pass them on at once when asked.

#include <cstdint>

namespace zorvane {

enum class LowLatencyState {
    Set,          // switched on here; to be switched off again on close
    AlreadyOn,    // the driver had it on already; left as it was
    Unsupported,  // the device has no such setting (a pseudo-terminal, say): nothing changed
    Refused,      // the driver has it but refused to change it
};

struct LowLatency {
    LowLatencyState state = LowLatencyState::Unsupported;
    uint32_t systemCode = 0;  // errno of a refused request
};

// Asks the driver of the open device fd for low latency.
LowLatency RequestLowLatency(int fd);

// Switches low latency off again after RequestLowLatency set it.
void RestoreLowLatency(int fd);

// As the trace shows it.
constexpr const char* LowLatencyName(LowLatencyState state) {
    switch (state) {
        case LowLatencyState::Set:
            return "on";
        case LowLatencyState::AlreadyOn:
            return "already";
        case LowLatencyState::Unsupported:
            return "unsupported";
        case LowLatencyState::Refused:
            return "refused";
    }
    return "";
}

}  // namespace zorvane
