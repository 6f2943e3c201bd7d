/*
 * Runs the writer against a scripted port, from single frames up to a whole image. A PortScript
 * holds the replies to give and records what was written and in which order things happened. The
 * first tests call SendBlock and SendCommand directly; the later ones put an image file on disk
 * and let WriteImage work through FakeFrontEnd, which supplies the path and the port and collects
 * statuses and progress. The expected order is purge, write and read for each block, then purge
 * and write for the closing frame, then close. Time comes from the script's clock where a test
 * depends on it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/file.h"
#include "link/frame.h"
#include "support/fake_port.h"
#include "support/images.h"
#include "support/test_files.h"
#include "writer/writer.h"

using namespace zorvane;

namespace {

const std::vector<uint8_t> ACK = {0xAA, 0x45, 0xA1};

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct AckCase {
    const char* name;
    std::vector<ScriptedRead> reads;
    bool expected;
    // Counting the reads shows when SendBlock gave up: an echo alone takes 2, the echo itself and
    // the silent read that ends the wait.
    size_t readsUsed;  // how many reads SendBlock made, the final silent one included
};

}  // namespace

TEST(SendBlock, AcknowledgementRules) {
    std::vector<uint8_t> echo(264, 0x00);
    echo[0] = 0xAA;
    echo[1] = 0x89;
    // The three bytes of ACK must lie within one read of at least three bytes; AA 45 followed by
    // A1 in the next read is not joined up. What surrounds them in that read does not matter, not
    // even an extra AA just before. Reads without them are passed over until one is silent or
    // fails. In the stale-byte case the first read leaves A1 at index 3 and the second fills only
    // 0 to 2, so a search running past the received length would find a false match.
    const std::vector<AckCase> cases = {
        {"exact", {{true, ACK}}, true, 1},
        {"after an echo in the same read", {{true, Join(echo, ACK)}}, true, 1},
        {"noise around it", {{true, {0x01, 0xAA, 0xAA, 0x45, 0xA1, 0x02}}}, true, 1},
        {"after reads without it",
         {{true, {1, 2, 3, 4}}, {true, {0xAA, 0x45}}, {true, ACK}},
         true,
         3},
        {"echo alone, then silence", {{true, echo}}, false, 2},
        {"split over two reads",
         {{true, {0x00, 0xAA, 0x45}}, {true, {0xA1, 0x00, 0x00}}},
         false,
         3},
        {"1- and 2-byte reads are not scanned", {{true, {0xAA}}, {true, {0x45, 0xA1}}}, false, 3},
        {"two-byte read holding the end", {{true, {0xAA, 0x45, 0xA1, 0x00}}}, true, 1},
        // An earlier read leaves A1 just past the end of a read ending in AA 45.
        {"stale byte beyond the read",
         {{true, {0x00, 0x00, 0x00, 0xA1}}, {true, {0x00, 0xAA, 0x45}}},
         false,
         3},
        {"failed read", {{false, {}}}, false, 1},
        {"failed read after bytes", {{true, {1, 2, 3}}, {false, {}}}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared between the port and the test, so replies can be queued before the call and the
        // recorded events read after it.
        auto script = std::make_shared<PortScript>();
        script->reads.assign(c.reads.begin(), c.reads.end());
        FakePort port(script);
        EXPECT_EQ(SendBlock(port, 0, CMD_PROGRAM_BLOCK, [&] { return script->clock; }), c.expected);
        const auto reads =
            std::count_if(script->events.begin(), script->events.end(),
                          [](const std::string& e) { return e.rfind("read", 0) == 0; });
        EXPECT_EQ(static_cast<size_t>(reads), c.readsUsed);
        EXPECT_EQ(script->events.front(), "purge");
    }
}

TEST(SendBlock, ShortWriteReadsNothing) {
    auto script = std::make_shared<PortScript>();
    script->acceptPerWrite = 100;
    // A good reply is waiting, so a SendBlock that read in spite of the short write would return
    // true and fail the test.
    script->reads.push_back({true, ACK});
    FakePort port(script);
    EXPECT_FALSE(SendBlock(port, 3, CMD_FIRMWARE_BLOCK));
    EXPECT_EQ(script->events, (std::vector<std::string>{"purge", "write 264"}));
}

TEST(SendBlock, SendsTheBlockOfImageBuffer) {
    for (size_t i = 0; i < IMAGE_BUFFER_SIZE; ++i) {
        ImageBuffer[i] = static_cast<uint8_t>(i >> 8);  // every byte names its block
    }
    // 0xAA is among the blocks because that value is escaped in a frame; here it is both the block
    // number and all of the data. 255 is the last block a one-byte number can name.
    for (int block : {0, 0xAA, 255}) {
        SCOPED_TRACE(block);
        auto script = std::make_shared<PortScript>();
        script->reads.push_back({true, ACK});
        FakePort port(script);
        ASSERT_TRUE(SendBlock(port, static_cast<uint8_t>(block), CMD_FIRMWARE_BLOCK));
        std::vector<uint8_t> payload{CMD_FIRMWARE_BLOCK, static_cast<uint8_t>(block)};
        // Two bytes are there already, so this adds 256 copies of the block number, the same data
        // the loop above put into that block: block 255 is bytes 65280 to 65535, and each of them
        // shifted right by 8 gives 255.
        payload.resize(258, static_cast<uint8_t>(block));
        // The expected frame is built in the shared FrameBuffer only after SendBlock has returned;
        // it is compared with the port's own record of the write.
        const int32_t length = EncodeFrame(payload.data(), 258);
        EXPECT_EQ(script->written.at(0), std::vector<uint8_t>(FrameBuffer, FrameBuffer + length));
    }
}

TEST(SendBlock, ATalkativePeerIsCutOffAtTheLimit) {
    auto script = std::make_shared<PortScript>();
    for (int i = 0; i < 100000; ++i) {
        // Each read is long enough to be scanned and begins like an acknowledgement after 55, but
        // never has the A1. The peer is therefore neither silent nor done, and only the time limit
        // can end the wait.
        script->reads.push_back({true, {0x55, 0xAA, 0x45, 0x00}});
    }
    script->readMs = 50;
    FakePort port(script);
    EXPECT_FALSE(SendBlock(port, 0, CMD_PROGRAM_BLOCK, [&] { return script->clock; }));
    EXPECT_GE(script->clock, ACK_WAIT_LIMIT_MS);
    // The time passes in steps of one read, so the wait may overshoot the limit, but by less than
    // two reads, here 100 ms.
    EXPECT_LT(script->clock, ACK_WAIT_LIMIT_MS + 2 * script->readMs);
}

TEST(SendCommand, WritesTheClosingFrameWithoutReading) {
    auto script = std::make_shared<PortScript>();
    FakePort port(script);
    const uint8_t end = CMD_END;
    EXPECT_TRUE(SendCommand(port, &end, 1));
    EXPECT_EQ(script->written.at(0),
              (std::vector<uint8_t>{0xAA, 0x89, 0x07, 0x38, 0x7B, 0xAA, 0x95}));
    EXPECT_EQ(script->events, (std::vector<std::string>{"purge", "write 7"}));

    // One byte short of the 7-byte frame: a partly written command counts as failed.
    script->acceptPerWrite = 6;
    EXPECT_FALSE(SendCommand(port, &end, 1));
}

namespace {

// Stands in for the user's side of WriteImage. The script exists before the port does and outlives
// it, so a test can prepare replies before OpenPort is called and look at the events after the
// port is closed. opens counts attempts, including those answered with nullptr.
class FakeFrontEnd final : public WriteFrontEnd {
  public:
    std::string path;
    std::shared_ptr<PortScript> script = std::make_shared<PortScript>();
    bool portOpens = true;
    int opens = 0;
    std::vector<std::string> statuses;
    std::vector<uint32_t> progress;

    std::string ImagePath() override { return path; }
    std::unique_ptr<SerialPort> OpenPort(uint32_t readTimeoutMs) override {
        ++opens;
        EXPECT_EQ(readTimeoutMs, WRITE_TIMEOUT_MS);
        return portOpens ? std::make_unique<FakePort>(script) : nullptr;
    }
    void SetStatus(WriteStatus status) override { statuses.push_back(StatusText(status)); }
    void OnBlockAcknowledged(uint32_t blocks, const ImagePlan&) override {
        progress.push_back(blocks);
    }
};

struct SequenceCase {
    const char* name;
    std::vector<uint8_t> image;
    bool portOpens;
    size_t acks;            // blocks the controller acknowledges
    size_t acceptPerWrite;  // bytes the port takes per write
    std::vector<std::string> statuses;
    std::vector<std::string> events;
};

// A program image of total length L (8 or more) with zero content.
std::vector<uint8_t> ProgramImage(uint32_t length) {
    // The 8 bytes taken off are those the helper adds around the content. With a length below 8
    // the unsigned subtraction would wrap to a huge size.
    return testing_support::ProgramImage(std::vector<uint8_t>(length - 8, 0));
}

// Here the argument is the payload, not the total length. The image takes one block more than the
// payload alone: a payload of 1 gives 2 blocks, and 65280, which is 255 times 256, gives 256.
std::vector<uint8_t> FirmwareImage(uint32_t payload) {
    return testing_support::FirmwareImage(std::vector<uint8_t>(payload, 0x33));
}

}  // namespace

class WriteSequence : public TempDirTest {};

TEST_F(WriteSequence, OutcomesAndStatusTexts) {
    const std::vector<std::string> twoBlocks = {"purge", "write 264", "read 3",
                                                "purge", "write 264", "read 3",
                                                "purge", "write 7",   "close"};
    // 99 acknowledgements are more than any of these images uses, so only a smaller number makes
    // the controller fall silent, which shows as "read 0". After an error no closing frame is
    // sent, but the port is still closed. An image without blocks goes straight to the closing
    // frame.
    const std::vector<SequenceCase> cases = {
        {"program, all acknowledged",
         ProgramImage(257),
         true,
         99,
         SIZE_MAX,
         {"Writing...", "Writing...Done"},
         twoBlocks},
        {"firmware, all acknowledged",
         FirmwareImage(1),
         true,
         99,
         SIZE_MAX,
         {"Updating firmware", "Updating firmware...Done"},
         twoBlocks},
        {"no blocks: closing frame only",
         {0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         true,
         0,
         SIZE_MAX,
         {"Writing...", "Writing...Done"},
         {"purge", "write 7", "close"}},
        {"invalid image", {1, 2, 3}, true, 99, SIZE_MAX, {"Invalid flash file"}, {}},
        {"port cannot be opened",
         ProgramImage(8),
         false,
         99,
         SIZE_MAX,
         {"Cannot open COM port"},
         {}},
        {"second block silent",
         FirmwareImage(1),
         true,
         1,
         SIZE_MAX,
         {"Updating firmware", "Updating firmware...Error"},
         {"purge", "write 264", "read 3", "purge", "write 264", "read 0", "close"}},
        {"block frame cut short",
         ProgramImage(8),
         true,
         99,
         100,
         {"Writing...", "Writing...Error"},
         {"purge", "write 264", "close"}},
        {"closing frame cut short",
         {0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         true,
         99,
         6,
         {"Writing...", "Writing...Error"},
         {"purge", "write 7", "close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFrontEnd fe;
        fe.path = Write("image.bin", c.image);
        fe.portOpens = c.portOpens;
        fe.script->acceptPerWrite = c.acceptPerWrite;
        for (size_t i = 0; i < std::min<size_t>(c.acks, 300); ++i) {
            fe.script->reads.push_back({true, ACK});
        }
        const WriteResult result = WriteImage(fe);
        const WriteStatus final = result.status;
        // The size is filled in for failures too, even when the image is invalid or the port did
        // not open.
        EXPECT_EQ(result.imageBytes, c.image.size());
        EXPECT_EQ(fe.statuses, c.statuses);
        EXPECT_EQ(StatusText(final), c.statuses.back());
        EXPECT_EQ(fe.script->events, c.events);
        EXPECT_LE(fe.script->closes, 1);
        // The image is checked before the port is touched: an invalid one causes no attempt at
        // all, a port that cannot be opened exactly one.
        EXPECT_EQ(fe.opens, c.statuses.front() == "Invalid flash file" ? 0 : 1);
    }
}

TEST_F(WriteSequence, AnErrorSaysWhy) {
    struct FaultCase {
        const char* name;
        std::vector<uint8_t> image;
        std::vector<ScriptedRead> reads;
        size_t acceptPerWrite;
        WriteFault fault;
        // Counted from 0, so after one acknowledged block the silent one is block 1. When the
        // closing frame fails, closing tells it apart from a failure at block 0.
        uint32_t block;
        bool closing;
        uint32_t systemError;  // passed on only with a failed call
    };
    // 400 reads of 50 ms make 20000 ms of talk, enough to reach the limit before the script runs
    // dry; otherwise the fault would be NoReply.
    std::vector<ScriptedRead> talk(400, ScriptedRead{true, {0x55, 0xAA, 0x45, 0x00}});
    const std::vector<FaultCase> cases = {
        {"silent after one block",
         FirmwareImage(1),
         {{true, ACK}},
         SIZE_MAX,
         WriteFault::NoReply,
         1,
         false,
         0},
        {"hung up", ProgramImage(8), {{false, {}}}, SIZE_MAX, WriteFault::HungUp, 0, false, 5},
        {"block frame cut short", ProgramImage(8), {}, 100, WriteFault::ShortWrite, 0, false, 11},
        {"closing frame cut short",
         {0xFF, 0xFF, 0, 0, 0, 0, 0, 0},
         {},
         6,
         WriteFault::ShortWrite,
         0,
         true,
         11},
        {"talks without acknowledging", ProgramImage(8), talk, SIZE_MAX, WriteFault::AckLimit, 0,
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFrontEnd fe;
        fe.path = Write("image.bin", c.image);
        fe.script->reads.assign(c.reads.begin(), c.reads.end());
        fe.script->acceptPerWrite = c.acceptPerWrite;
        fe.script->lastError = c.systemError;
        fe.script->readMs = 50;
        const WriteResult result = WriteImage(fe, [&] { return fe.script->clock; });
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_EQ(result.block, c.block);
        EXPECT_EQ(result.closing, c.closing);
        EXPECT_EQ(result.systemError, c.systemError);
        EXPECT_EQ(StatusText(result.status), fe.statuses.back());
    }

    FakeFrontEnd done;
    done.path = Write("image.bin", ProgramImage(8));
    done.script->reads.push_back({true, ACK});
    EXPECT_EQ(WriteImage(done).fault, WriteFault::None);
}

TEST_F(WriteSequence, EveryBlockInOrderWithProgress) {
    FakeFrontEnd fe;
    fe.path = Write("fw.bin", FirmwareImage(65280));
    for (int i = 0; i < 256; ++i) {
        fe.script->reads.push_back({true, ACK});
    }
    EXPECT_EQ(WriteImage(fe).status, WriteStatus::UpdatingFirmwareDone);
    // 256 blocks and the closing frame. It has to be an ASSERT, since the loop below indexes the
    // writes without a check of its own.
    ASSERT_EQ(fe.script->written.size(), 257u);
    for (size_t block = 0; block < 256; ++block) {
        EXPECT_EQ(fe.script->written[block][2], CMD_FIRMWARE_BLOCK);
        // Block numbers 0xAA go out escaped, so the number is at [3] and [4] follows it.
        EXPECT_EQ(fe.script->written[block][3], static_cast<uint8_t>(block));
    }
    EXPECT_EQ(fe.script->written.back().size(), 7u);
    EXPECT_EQ(fe.progress.size(), 256u);
    // Progress is the number of blocks done, not the number of the last one, so it ends at 256
    // while the last block sent is 255.
    EXPECT_EQ(fe.progress.back(), 256u);
}

TEST_F(WriteSequence, FileErrorLeavesBeforeAnythingElse) {
    FakeFrontEnd fe;
    fe.path = "";
    // The exception passes through WriteImage to the caller instead of becoming a status, so a
    // caller has to be ready to catch it.
    EXPECT_THROW(WriteImage(fe), CFileException);
    EXPECT_TRUE(fe.statuses.empty());
    EXPECT_EQ(fe.opens, 0);
}
