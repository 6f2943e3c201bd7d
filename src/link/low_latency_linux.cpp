// Low latency through the serial driver's flags (TIOCGSERIAL/TIOCSSERIAL, ASYNC_LOW_LATENCY).
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "link/low_latency.h"

namespace zorvane {

LowLatency RequestLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0) {
        return {LowLatencyState::Unsupported, 0};
    }
    if (serial.flags & ASYNC_LOW_LATENCY) {
        return {LowLatencyState::AlreadyOn, 0};
    }
    // The structure just read goes back whole with this one flag added, so the driver's other
    // settings keep their values.
    serial.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &serial) != 0) {
        return {LowLatencyState::Refused, static_cast<uint32_t>(errno)};
    }
    return {LowLatencyState::Set, 0};
}

// Meant only after a Set result: after AlreadyOn it would clear a flag that was on before.
// Failures are dropped.
void RestoreLowLatency(int fd) {
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags &= ~ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
}

}  // namespace zorvane
