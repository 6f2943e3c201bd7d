// The simulated controller's core: frame decoding against the real encoder, the answers it gives,
// the bytes and pauses that carry them, and the image it keeps.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/image.h"
#include "link/crc16.h"
#include "link/frame.h"
#include "link/protocol.h"
#include "sim/controller.h"
#include "sim/decoder.h"
#include "sim/noise.h"
#include "sim/reply.h"

namespace zorvane {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Encode(const Bytes& payload) {
    const int32_t length = EncodeFrame(payload.data(), static_cast<int32_t>(payload.size()));
    return Bytes(FrameBuffer, FrameBuffer + length);
}

Bytes BlockPayload(uint8_t command, uint8_t block, uint8_t fill) {
    Bytes payload(BLOCK_PAYLOAD_SIZE, fill);
    payload[0] = command;
    payload[1] = block;
    return payload;
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What the decoder reported over a whole stream.
struct Decoded {
    std::vector<Bytes> payloads;
    std::vector<bool> crcOk;
    std::vector<Bytes> raws;
    std::vector<DropReason> drops;  // from Dropped, and from Started when it cut a frame
};

Decoded Feed(FrameDecoder& decoder, const Bytes& stream) {
    Decoded out;
    for (const uint8_t byte : stream) {
        switch (decoder.Push(byte)) {
            case DecodeEvent::Frame:
                out.payloads.emplace_back(decoder.payload().begin(), decoder.payload().end());
                out.crcOk.push_back(decoder.crcOk());
                out.raws.emplace_back(decoder.raw().begin(), decoder.raw().end());
                break;
            case DecodeEvent::Started:
                if (decoder.dropReason() != DropReason::None) {
                    out.drops.push_back(decoder.dropReason());
                }
                break;
            case DecodeEvent::Dropped:
                out.drops.push_back(decoder.dropReason());
                break;
            case DecodeEvent::None:
                break;
        }
    }
    return out;
}

struct RoundTripCase {
    const char* name;
    Bytes payload;
};

TEST(SimDecoder, FramesOfTheRealEncoderDecodeToTheirPayload) {
    const RoundTripCase cases[] = {
        {"empty payload", {}},
        {"closing command", {CMD_END}},
        {"escaped payload byte", {0xAA}},
        {"escaped CRC high byte", {0xA0}},
        {"program block 0", BlockPayload(CMD_PROGRAM_BLOCK, 0x00, 0x00)},
        {"firmware block number 0xAA", BlockPayload(CMD_FIRMWARE_BLOCK, 0xAA, 0x00)},
        {"every byte escaped", BlockPayload(CMD_PROGRAM_BLOCK, 0xAA, 0xAA)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = Encode(c.payload);
        auto decoder = std::make_unique<FrameDecoder>();
        const Decoded got = Feed(*decoder, frame);
        ASSERT_EQ(got.payloads.size(), 1u);
        EXPECT_EQ(got.payloads[0], c.payload);
        EXPECT_TRUE(got.crcOk[0]);
        EXPECT_EQ(got.raws[0], frame);
        EXPECT_TRUE(got.drops.empty());
    }
}

TEST(SimDecoder, ResynchronisesOnTheNextStartMarker) {
    const Bytes good = BlockPayload(CMD_PROGRAM_BLOCK, 0x05, 0xAA);
    const struct {
        const char* name;
        Bytes before;
        std::vector<DropReason> drops;
    } cases[] = {
        {"plain garbage", {0x00, 0x89, 0x95, 0x45}, {}},
        {"lone escape bytes", {0xAA, 0xAA}, {}},
        {"end marker without start", {0xAA, 0x95}, {}},
        {"frame cut by a new start", {0xAA, 0x89, 0x11, 0x22}, {DropReason::Restart}},
        {"bad escape", {0xAA, 0x89, 0x11, 0xAA, 0x45}, {DropReason::Escape}},
        // The byte that breaks the escape is the good frame's first AA: hunting must start there.
        {"bad escape broken by a start marker", {0xAA, 0x89, 0x11, 0xAA}, {DropReason::Escape}},
        {"end marker before the CRC", {0xAA, 0x89, 0x07, 0xAA, 0x95}, {DropReason::Short}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = std::make_unique<FrameDecoder>();
        const Decoded got = Feed(*decoder, Join(c.before, Encode(good)));
        ASSERT_EQ(got.payloads.size(), 1u);
        EXPECT_EQ(got.payloads[0], good);
        EXPECT_TRUE(got.crcOk[0]);
        EXPECT_EQ(got.drops, c.drops);
    }
}

TEST(SimDecoder, KeepsPayloadsUpToTheLimitAndDropsLongerOnes) {
    for (const size_t length : {SIM_MAX_PAYLOAD, SIM_MAX_PAYLOAD + 1}) {
        SCOPED_TRACE(length);
        // Too long for FrameBuffer, so built here; 0x01 needs no escaping.
        const Bytes payload(length, 0x01);
        const uint16_t crc = Crc16(payload.data(), payload.size());
        Bytes frame = Join({0xAA, 0x89}, payload);
        for (const uint8_t b : {static_cast<uint8_t>(crc & 0xFF), static_cast<uint8_t>(crc >> 8)}) {
            frame.push_back(b);
            if (b == 0xAA) {
                frame.push_back(0x00);
            }
        }
        frame.insert(frame.end(), {0xAA, 0x95});
        auto decoder = std::make_unique<FrameDecoder>();
        const Bytes next = {CMD_END};
        const Decoded got = Feed(*decoder, Join(frame, Encode(next)));
        if (length == SIM_MAX_PAYLOAD) {
            ASSERT_EQ(got.payloads.size(), 2u);
            EXPECT_EQ(got.payloads[0].size(), SIM_MAX_PAYLOAD);
            EXPECT_TRUE(got.crcOk[0]);
        } else {
            ASSERT_EQ(got.payloads.size(), 1u);
            EXPECT_EQ(got.drops, std::vector<DropReason>{DropReason::Overflow});
        }
        EXPECT_EQ(got.payloads.back(), next);
    }
}

TEST(SimController, BadCrcIsNeitherAcknowledgedNorKept) {
    const Bytes payload = BlockPayload(CMD_PROGRAM_BLOCK, 0x00, 0x00);
    const Bytes frame = Encode(payload);
    for (const size_t flip : {size_t{3}, frame.size() - 3}) {  // a data byte, the CRC's high byte
        SCOPED_TRACE(flip);
        Bytes bad = frame;
        bad[flip] ^= 0x01;
        auto decoder = std::make_unique<FrameDecoder>();
        const Decoded got = Feed(*decoder, bad);
        ASSERT_EQ(got.payloads.size(), 1u);
        EXPECT_FALSE(got.crcOk[0]);

        auto controller = std::make_unique<Controller>();
        const Reply reply = controller->OnFrame(got.payloads[0], got.crcOk[0]);
        EXPECT_FALSE(reply.ack);
        EXPECT_EQ(reply.kind, FrameKind::Other);
        EXPECT_TRUE(controller->TakeImage().empty());
    }
}

TEST(SimController, ClosingCommandYieldsTheImageTheBlocksCarry) {
    const struct {
        const char* name;
        uint8_t command;
        uint32_t lengthField;  // L at 4..7 for a program, P at 8..11 for a firmware image
        uint32_t blocks;
        size_t expected;
    } cases[] = {
        {"program, L from block 0", CMD_PROGRAM_BLOCK, 300, 2, 300},
        {"program, L capped to the blocks", CMD_PROGRAM_BLOCK, 1000, 2, 512},
        {"firmware, header and payload", CMD_FIRMWARE_BLOCK, 300, 3, 556},
        {"firmware, header alone", CMD_FIRMWARE_BLOCK, 0, 1, 256},
        {"no block at all", CMD_PROGRAM_BLOCK, 300, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image(IMAGE_BUFFER_SIZE);
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<uint8_t>(i * 7 + (i >> 8));  // 0xAA and block-distinct bytes
        }
        const size_t at = c.command == CMD_PROGRAM_BLOCK ? 4 : FIRMWARE_LENGTH_OFFSET;
        for (size_t i = 0; i < 4; ++i) {
            image[at + i] = static_cast<uint8_t>(c.lengthField >> (8 * i));
        }

        auto decoder = std::make_unique<FrameDecoder>();
        auto controller = std::make_unique<Controller>();
        const auto answer = [&](const Bytes& frame) {
            Decoded got = Feed(*decoder, frame);
            EXPECT_EQ(got.payloads.size(), 1u);
            return got.payloads.empty() ? Reply{}
                                        : controller->OnFrame(got.payloads[0], got.crcOk[0]);
        };
        for (uint32_t n = 0; n < c.blocks; ++n) {
            const uint8_t head[2] = {c.command, static_cast<uint8_t>(n)};
            const int32_t length = EncodeFrame(head, 2, image.data() + n * BLOCK_SIZE,
                                               static_cast<int32_t>(BLOCK_SIZE));
            const Reply reply = answer(Bytes(FrameBuffer, FrameBuffer + length));
            EXPECT_TRUE(reply.ack);
            EXPECT_EQ(reply.block, n);
        }
        const Reply end = answer(Encode({CMD_END}));
        EXPECT_EQ(end.kind, FrameKind::End);
        EXPECT_FALSE(end.ack);

        EXPECT_EQ(controller->TakeImage(), Bytes(image.begin(), image.begin() + c.expected));
        EXPECT_TRUE(controller->TakeImage().empty()) << "blocks must be forgotten after the end";
    }
}

TEST(SimController, FaultsDecideWhichBlocksAreAcknowledged) {
    const struct {
        const char* name;
        void (*fault)(ControllerFaults&);
        std::string acks;  // one character a block: 'a' acknowledged, '-' not
        int hangupAt;      // index of the reply that asks for the hangup, -1 for none
        bool chatter;
    } cases[] = {
        {"no faults", [](ControllerFaults&) {}, "aaaa", -1, false},
        {"no ack", [](ControllerFaults& f) { f.noAck = true; }, "----", -1, false},
        {"ack first 2", [](ControllerFaults& f) { f.ackFirst = 2; }, "aa--", -1, false},
        {"chatter", [](ControllerFaults& f) { f.chatter = true; }, "----", -1, true},
        {"hangup after 2", [](ControllerFaults& f) { f.hangupAfter = 2; }, "aa", 1, false},
        {"hangup after 0", [](ControllerFaults& f) { f.hangupAfter = 0; }, "-", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerFaults faults;
        c.fault(faults);
        auto controller = std::make_unique<Controller>(faults);
        std::string acks;
        int hangupAt = -1;
        for (uint8_t n = 0; n < 4 && hangupAt < 0; ++n) {
            const Reply reply =
                controller->OnFrame(BlockPayload(CMD_FIRMWARE_BLOCK, n, 0x00), true);
            acks += reply.ack ? 'a' : '-';
            EXPECT_EQ(reply.chatter, c.chatter);
            if (reply.hangup) {
                hangupAt = n;
            }
        }
        EXPECT_EQ(acks, c.acks);
        EXPECT_EQ(hangupAt, c.hangupAt);
    }
}

TEST(SimReply, OptionsShapeTheBytesAndPausesOfTheAnswer) {
    constexpr uint32_t SEED = 0x9E3779B9;
    constexpr int64_t MS = NS_PER_MS;
    const Bytes block = BlockPayload(CMD_PROGRAM_BLOCK, 0x03, 0xAA);  // every byte escaped
    const Bytes end = {CMD_END};
    const Bytes ack(ACK_SEQUENCE, ACK_SEQUENCE + sizeof ACK_SEQUENCE);
    const auto noise = [](size_t n) {
        NoiseSource source(SEED);
        Bytes bytes(n);
        source.Fill(bytes);
        return bytes;
    };
    const ChatterPlan chatter{3, 5 * MS};
    using Chunks = std::vector<std::pair<int64_t, Bytes>>;  // pause, bytes

    const struct {
        const char* name;
        ControllerFaults faults;
        ReplyOptions options;
        uint32_t blocksBefore;  // block frames the controller answered before this one
        Bytes payload;
        Chunks chunks;
        std::optional<ChatterPlan> chatter;
        std::optional<int64_t> hangupNs;
    } cases[] = {
        {"ack", {}, {}, 0, block, {{0, ack}}, {}, {}},
        {"ack delay", {}, {.ackDelayNs = 300 * MS}, 0, block, {{300 * MS, ack}}, {}, {}},
        {"echo", {}, {.echo = true}, 0, block, {{0, Join(Encode(block), ack)}}, {}, {}},
        {"noise", {}, {.noise = 7}, 0, block, {{0, Join(noise(7), ack)}}, {}, {}},
        {"echo, then noise, after the delay",
         {},
         {.echo = true, .noise = 4, .ackDelayNs = 20 * MS},
         0,
         block,
         {{20 * MS, Join(Join(Encode(block), noise(4)), ack)}},
         {},
         {}},
        {"split",
         {},
         {.splitAckNs = 50 * MS},
         0,
         block,
         {{0, {0xAA, 0x45}}, {50 * MS, {0xA1}}},
         {},
         {}},
        {"split after noise and delay",
         {},
         {.noise = 2, .splitAckNs = 0, .ackDelayNs = 9 * MS},
         0,
         block,
         {{9 * MS, Join(noise(2), {0xAA, 0x45})}, {0, {0xA1}}},
         {},
         {}},
        {"no ack", {.noAck = true}, {}, 0, block, {}, {}, {}},
        // Noise, split and delay belong to an acknowledgement; the echo goes back at once.
        {"no ack, echo",
         {.noAck = true},
         {.echo = true, .noise = 4, .splitAckNs = 50 * MS, .ackDelayNs = 20 * MS},
         0,
         block,
         {{0, Encode(block)}},
         {},
         {}},
        {"ack first 2, second block", {.ackFirst = 2}, {}, 1, block, {{0, ack}}, {}, {}},
        {"ack first 2, third block", {.ackFirst = 2}, {.noise = 4}, 2, block, {}, {}, {}},
        {"chatter", {.chatter = true}, {.noise = 4}, 0, block, {}, chatter, {}},
        {"chatter, echo",
         {.chatter = true},
         {.echo = true},
         0,
         block,
         {{0, Encode(block)}},
         chatter,
         {}},
        {"hang up after the first ack", {.hangupAfter = 1}, {}, 0, block, {{0, ack}}, {}, 500 * MS},
        {"hang up at once", {.hangupAfter = 0}, {}, 0, block, {}, {}, 0},
        {"closing command", {}, {.noise = 4}, 0, end, {}, {}, {}},
        {"closing command, echo", {}, {.echo = true}, 0, end, {{0, Encode(end)}}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto controller = std::make_unique<Controller>(c.faults);
        for (uint32_t n = 0; n < c.blocksBefore; ++n) {
            controller->OnFrame(BlockPayload(CMD_PROGRAM_BLOCK, static_cast<uint8_t>(n), 0), true);
        }
        auto decoder = std::make_unique<FrameDecoder>();
        const Bytes frame = Encode(c.payload);
        for (size_t i = 0; i + 1 < frame.size(); ++i) {
            decoder->Push(frame[i]);
        }
        ASSERT_EQ(decoder->Push(frame.back()), DecodeEvent::Frame);
        const Reply verdict = controller->OnFrame(decoder->payload(), decoder->crcOk());

        NoiseSource source(SEED);
        const ReplyPlan plan = ComposeReply(c.options, verdict, decoder->raw(), source);
        Chunks chunks;
        for (const ReplyChunk& chunk : plan.chunks) {
            chunks.emplace_back(chunk.pauseNs, chunk.bytes);
        }
        EXPECT_EQ(chunks, c.chunks);
        EXPECT_EQ(plan.chatter, c.chatter);
        EXPECT_EQ(plan.hangupNs, c.hangupNs);
    }
}

TEST(SimNoise, NeverHoldsTheAcknowledgementStartEvenAcrossBursts) {
    NoiseSource noise;
    Bytes all;
    size_t escapes = 0;
    for (size_t burst = 0; burst < 20000; ++burst) {
        uint8_t bytes[3];
        const size_t size = 1 + burst % 3;  // odd sizes put every byte at a burst's edge
        noise.Fill(std::span(bytes, size));
        all.insert(all.end(), bytes, bytes + size);
    }
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        escapes += all[i] == ACK_SEQUENCE[0];
        ASSERT_FALSE(all[i] == ACK_SEQUENCE[0] && all[i + 1] == ACK_SEQUENCE[1]) << "at " << i;
    }
    EXPECT_GT(escapes, all.size() / 8) << "noise should often hold 0xAA to tempt a reader";
}

}  // namespace
}  // namespace zorvane
