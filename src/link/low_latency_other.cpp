// Systems without a low-latency request for serial drivers: nothing to ask, nothing to restore.
#include "link/low_latency.h"

namespace zorvane {

LowLatency RequestLowLatency(int) {
    return {LowLatencyState::Unsupported, 0};
}

void RestoreLowLatency(int) {}

}  // namespace zorvane
