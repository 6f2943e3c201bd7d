#pragma once
// What opening a COM port changes in the port's own records, kept apart from the Win32 calls so a
// test can check it on the real records. Templates, so this header needs no <windows.h>.

#include <cstdint>

#include "link/port.h"

namespace zorvane {

// Speed, data bits and stop bits (ONESTOPBIT is 0); parity, flow control and every other field of
// the DCB stay as the port reported them.
template <typename Dcb>
void ApplyLineSettings(Dcb& dcb) {
    dcb.BaudRate = BAUD_RATE;
    dcb.ByteSize = 8;
    dcb.StopBits = 0;
}

// The three read fields; both write fields stay as the port reported them.
template <typename CommTimeouts>
void ApplyReadTimeouts(CommTimeouts& timeouts, uint32_t readTimeoutMs) {
    timeouts.ReadIntervalTimeout = READ_INTERVAL_TIMEOUT_MS;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = readTimeoutMs;
}

}  // namespace zorvane
