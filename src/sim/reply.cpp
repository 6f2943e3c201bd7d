/*
 * Turns the verdict on one frame into timed bursts, then adds any chatter and hangup for the line
 * to act on once the bursts are out; nothing here sends or waits.
 */
#include "sim/reply.h"

#include "link/protocol.h"

namespace zorvane {

namespace {

constexpr size_t CHATTER_BYTES = 3;
constexpr int64_t CHATTER_PERIOD_NS = 5 * NS_PER_MS;  // well under the writer's 10 ms interval
// Lets the writer read the last acknowledgement before the line goes dead under it.
constexpr int64_t HANGUP_LINGER_NS = 500 * NS_PER_MS;

}  // namespace

ReplyPlan ComposeReply(const ReplyOptions& options, const Reply& verdict,
                       std::span<const uint8_t> rawFrame, NoiseSource& noise) {
    ReplyPlan plan;
    std::vector<uint8_t> burst;
    if (options.echo) {
        burst.assign(rawFrame.begin(), rawFrame.end());
    }
    if (verdict.ack) {
        // Noise goes after the echo: with a 10-byte echo and 4 noise bytes it fills indexes 10 to
        // 13, and the acknowledgement starts at 14.
        const size_t noiseAt = burst.size();
        burst.resize(noiseAt + options.noise);
        noise.Fill(std::span(burst).subspan(noiseAt));
        if (options.splitAckNs >= 0) {
            burst.insert(burst.end(), ACK_SEQUENCE, ACK_SEQUENCE + 2);
            plan.chunks.push_back({options.ackDelayNs, std::move(burst)});
            plan.chunks.push_back({options.splitAckNs, {ACK_SEQUENCE[2]}});
        } else {
            burst.insert(burst.end(), ACK_SEQUENCE, ACK_SEQUENCE + sizeof ACK_SEQUENCE);
            plan.chunks.push_back({options.ackDelayNs, std::move(burst)});
        }
    } else if (!burst.empty()) {
        // An echo without an acknowledgement goes out at once, whatever ackDelayNs says.
        plan.chunks.push_back({0, std::move(burst)});
    }
    if (verdict.chatter) {
        plan.chatter = ChatterPlan{CHATTER_BYTES, CHATTER_PERIOD_NS};
    }
    if (verdict.hangup) {
        // With no acknowledgement to read there is nothing to linger for, so 0 closes the line at
        // the serving loop's next pass.
        plan.hangupNs = verdict.ack ? HANGUP_LINGER_NS : 0;
    }
    return plan;
}

}  // namespace zorvane
