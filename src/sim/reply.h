#pragma once
// What the simulated controller sends back for one frame, as data: the bytes, the pauses before
// them, and what the line keeps doing afterwards. The line only carries it out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/controller.h"
#include "sim/noise.h"

namespace zorvane {

constexpr int64_t NS_PER_MS = 1000000;

// Faults that shape the bytes of an answer; which frames get one is the Controller's to decide.
struct ReplyOptions {
    bool echo = false;        // the frame's own bytes go back first, in the reply's burst
    uint32_t noise = 0;       // noise bytes just before each acknowledgement, in the same burst
    int64_t splitAckNs = -1;  // pause between AA 45 and A1; negative: the acknowledgement is whole
    int64_t ackDelayNs = 0;   // from a frame's arrival to the start of its acknowledging burst
};

// One burst of a reply, sent once pauseNs has passed since the previous burst went out (for the
// first burst: since the frame arrived).
struct ReplyChunk {
    int64_t pauseNs = 0;
    std::vector<uint8_t> bytes;
};

// Noise the line keeps sending after the reply, until the writer starts its next frame.
struct ChatterPlan {
    size_t burstBytes = 0;  // taken from the line's noise source at each burst
    int64_t periodNs = 0;   // between bursts; the first goes out right after the reply

    bool operator==(const ChatterPlan&) const = default;
};

struct ReplyPlan {
    std::vector<ReplyChunk> chunks;  // in order; empty when nothing is sent back
    std::optional<ChatterPlan> chatter;
    // Close the line at the latest this long after the reply went out; sooner once the writer
    // sends again, since it has then read the reply.
    std::optional<int64_t> hangupNs;
};

// The answer to one frame, given the controller's verdict on it and the frame's bytes as they
// came (from AA 89 to AA 95). Pure but for the noise it draws from noise, in order.
ReplyPlan ComposeReply(const ReplyOptions& options, const Reply& verdict,
                       std::span<const uint8_t> rawFrame, NoiseSource& noise);

}  // namespace zorvane
