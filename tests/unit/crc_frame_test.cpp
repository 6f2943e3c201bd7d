/*
 * Checks the CRC and the exact bytes EncodeFrame puts on the wire. A frame is AA 89, the payload,
 * the CRC with its low byte first, then AA 95, and each AA in the payload or CRC is followed by
 * 00. EncodeFrame writes into the shared FrameBuffer and returns the frame's length, or 0 when it
 * does not fit. Since the next call overwrites that buffer, each test reads a frame before
 * encoding another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "link/crc16.h"
#include "link/frame.h"

using namespace zorvane;

namespace {

// Copies the frame out of the shared buffer. The length must be the one EncodeFrame just returned,
// as bytes beyond it may belong to an older frame.
std::vector<uint8_t> Frame(int32_t length) {
    return std::vector<uint8_t>(FrameBuffer, FrameBuffer + length);
}

std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) {
        out.push_back(static_cast<uint8_t>(b));
    }
    return out;
}

// A block payload: command, block number, 256 copies of fill.
std::vector<uint8_t> Block(uint8_t command, uint8_t number, uint8_t fill) {
    // 258 is the two leading bytes plus 256 of fill; the first two are then overwritten.
    std::vector<uint8_t> p(258, fill);
    p[0] = command;
    p[1] = number;
    return p;
}

}  // namespace

TEST(Crc16, CheckValueAndWorkedUpdate) {
    const char* check = "123456789";
    // The length 9 leaves out the string's terminating zero.
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x6F91);
    EXPECT_EQ(Crc16Update(0xFFFF, 0x07), 0x7B38);
    // With no bytes the start value 0xFFFF comes back, which is why the empty frame below carries
    // FF FF as its CRC.
    EXPECT_EQ(Crc16(nullptr, 0), 0xFFFF);
}

struct WorkedFrame {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> expected;
};

TEST(EncodeFrame, WorkedFramesByteForByte) {
    std::vector<uint8_t> zeros(256, 0x00);
    auto join = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> out;
        for (auto& p : parts) {
            out.insert(out.end(), p.begin(), p.end());
        }
        return out;
    };
    // What 256 payload bytes of AA look like on the wire: 512 bytes, each AA with its 00.
    std::vector<uint8_t> stuffedAa;
    for (int i = 0; i < 256; ++i) {
        stuffedAa.push_back(0xAA);
        stuffedAa.push_back(0x00);
    }
    const std::vector<WorkedFrame> cases = {
        {"empty", {}, Bytes({0xAA, 0x89, 0xFF, 0xFF, 0xAA, 0x95})},
        {"end command", Bytes({0x07}), Bytes({0xAA, 0x89, 0x07, 0x38, 0x7B, 0xAA, 0x95})},
        {"escaped payload", Bytes({0xAA}), Bytes({0xAA, 0x89, 0xAA, 0x00, 0xD7, 0x05, 0xAA, 0x95})},
        {"escaped crc", Bytes({0xA0}), Bytes({0xAA, 0x89, 0xA0, 0x8D, 0xAA, 0x00, 0xAA, 0x95})},
        {"program block 0", Block(0x11, 0x00, 0x00),
         join({Bytes({0xAA, 0x89, 0x11, 0x00}), zeros, Bytes({0xD9, 0x31, 0xAA, 0x95})})},
        {"firmware block 0", Block(0x13, 0x00, 0x00),
         join({Bytes({0xAA, 0x89, 0x13, 0x00}), zeros, Bytes({0x87, 0xA1, 0xAA, 0x95})})},
        {"block number AA", Block(0x11, 0xAA, 0x00),
         join({Bytes({0xAA, 0x89, 0x11, 0xAA, 0x00}), zeros, Bytes({0x2D, 0x12, 0xAA, 0x95})})},
        {"all AA", Block(0x11, 0xAA, 0xAA),
         join({Bytes({0xAA, 0x89, 0x11, 0xAA, 0x00}), stuffedAa, Bytes({0xBD, 0xAF, 0xAA, 0x95})})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t length =
            EncodeFrame(c.payload.data(), static_cast<int32_t>(c.payload.size()));
        EXPECT_EQ(Frame(length), c.expected);
        // Only the block payloads have 258 bytes. They are split after the block number, so with
        // number AA the escape falls right at the seam between the pieces.
        if (c.payload.size() == 258) {
            // The two-piece form puts the same bytes on the wire.
            const int32_t split = EncodeFrame(c.payload.data(), 2, c.payload.data() + 2, 256);
            EXPECT_EQ(Frame(split), c.expected);
        }
    }
}

TEST(EncodeFrame, NegativeLengthIsEmptyAndLongerTailIsLeft) {
    std::vector<uint8_t> aa = Block(0x11, 0xAA, 0xAA);
    // 6 bytes of framing and CRC, 258 of payload and 257 escapes, one for each byte but the
    // command: 521.
    ASSERT_EQ(EncodeFrame(aa.data(), 258), 521);
    const uint8_t end = 0x07;
    // Taken as no payload at all, so the 0x07 does not appear in the frame.
    EXPECT_EQ(EncodeFrame(&end, -5), 6);
    EXPECT_EQ(Frame(6), Bytes({0xAA, 0x89, 0xFF, 0xFF, 0xAA, 0x95}));
    // Beyond the new frame the old one stands; only the returned length is ever sent.
    EXPECT_EQ(FrameBuffer[6], 0x00);
    // Index 519 is the first byte of the old frame's closing AA 95, since that frame was 521 bytes
    // long.
    EXPECT_EQ(FrameBuffer[519], 0xAA);
}

TEST(EncodeFrame, LengthFormulaAtTheCapacity) {
    // 6 + L + s + c, where s counts 0xAA payload bytes and c the CRC bytes equal to 0xAA.
    auto expected = [](const std::vector<uint8_t>& p) {
        size_t s = 0;
        for (uint8_t b : p) {
            s += b == 0xAA;
        }
        const uint16_t crc = Crc16(p.data(), p.size());
        const size_t c = ((crc & 0xFF) == 0xAA) + ((crc >> 8) == 0xAA);
        // The 6 is two opening bytes, two of CRC and two closing ones. A payload of
        // FRAME_BUFFER_SIZE - 5 without any AA already comes to one byte more than the buffer
        // holds.
        const size_t length = 6 + p.size() + s + c;
        return length <= FRAME_BUFFER_SIZE ? static_cast<int32_t>(length) : 0;
    };
    const std::vector<std::vector<uint8_t>> payloads = {
        std::vector<uint8_t>(FRAME_SAFE_PAYLOAD, 0xAA),      // always fits, all escaped
        std::vector<uint8_t>(FRAME_SAFE_PAYLOAD + 2, 0xAA),  // too many, whatever the CRC
        std::vector<uint8_t>(FRAME_BUFFER_SIZE - 8, 0x01),   // fits unless the CRC is escaped
        std::vector<uint8_t>(FRAME_BUFFER_SIZE - 5, 0x01),   // never fits
    };
    for (const auto& p : payloads) {
        SCOPED_TRACE(p.size());
        EXPECT_EQ(EncodeFrame(p.data(), static_cast<int32_t>(p.size())), expected(p));
    }
    // Makes sure the payloads really lie on both sides of the limit; otherwise the loop could pass
    // without testing both outcomes.
    EXPECT_GT(expected(payloads[0]), 0);
    EXPECT_EQ(expected(payloads[1]), 0);
}
