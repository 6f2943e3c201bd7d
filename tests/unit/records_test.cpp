// Production records: the JSON line and the report file that takes one line per write.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "records/append_only_file.h"
#include "records/write_record.h"
#include "text/durable_file.h"
#include "support/report_file_test.h"
#include "support/test_files.h"

using namespace zorvane;
using testing_support::ReadText;

namespace {

std::chrono::system_clock::time_point AtMs(int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// A write whose image file could not be read, after seconds: nothing is known of the image.
WriteRecord MissingImage(double seconds) {
    return {.time = AtMs(0),
            .host = "h",
            .port = "COM2",
            .image = "gone.bin",
            .sha256 = std::nullopt,
            .plan = std::nullopt,
            .acknowledged = 0,
            .status = "gone.bin was not found.",
            .exitCode = 3,
            .seconds = seconds,
            .bay = "",
            .unit = std::nullopt,
            .device = std::nullopt,
            .id = "",
            .release = std::nullopt,
            .values = {}};
}

// Its line, with seconds as the record should give them.
std::string MissingImageLine(const std::string& seconds) {
    return "{\"time\":\"1970-01-01T00:00:00.000Z\",\"host\":\"h\",\"port\":\"COM2\","
           "\"image\":\"gone.bin\",\"sha256\":null,\"kind\":null,\"bytes\":null,"
           "\"blocks\":null,\"acknowledged\":0,\"status\":\"gone.bin was not found.\","
           "\"exit\":3,\"seconds\":" +
           seconds + ",\"bay\":\"COM2\",\"unit\":null,\"device\":null,\"id\":null}";
}

}  // namespace

TEST(WriteRecord, UtcTimestamps) {
    EXPECT_EQ(UtcTimestamp(AtMs(0)), "1970-01-01T00:00:00.000Z");
    // The last millisecond of a leap day: a wrong leap rule or rounding up to the next second
    // would show here. The case after it needs 7 ms padded to 007.
    EXPECT_EQ(UtcTimestamp(AtMs(1709251199999)), "2024-02-29T23:59:59.999Z");
    EXPECT_EQ(UtcTimestamp(AtMs(4102444800007)), "2100-01-01T00:00:00.007Z");
}

TEST(WriteRecord, OneLineWithEveryKeyInOrder) {
    WriteRecord done;
    done.time = AtMs(1709251199250);
    done.host = "station-4";
    done.port = "/dev/ttyUSB0";
    done.image = "images/fw \"2.1\".bin";
    done.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    done.plan = ImagePlan{ImageKind::Firmware, 2756, CMD_FIRMWARE_BLOCK, 11};
    done.acknowledged = 11;
    done.status = "Updating firmware...Done";
    done.exitCode = 0;
    done.seconds = 0.7344;
    done.id = "0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e40";
    EXPECT_EQ(FormatRecord(done),
              "{\"time\":\"2024-02-29T23:59:59.250Z\",\"host\":\"station-4\","
              "\"port\":\"/dev/ttyUSB0\",\"image\":\"images/fw \\\"2.1\\\".bin\","
              "\"sha256\":\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\","
              "\"kind\":\"firmware\",\"bytes\":2756,\"blocks\":11,\"acknowledged\":11,"
              "\"status\":\"Updating firmware...Done\",\"exit\":0,\"seconds\":0.734,"
              "\"bay\":\"/dev/ttyUSB0\",\"unit\":null,\"device\":null,"
              "\"id\":\"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e40\"}");

    // A named bay, a scanned label and a USB adapter: the fields at the end of the line.
    WriteRecord traced = done;
    traced.bay = "A1";
    traced.unit = "SN20240117";
    traced.device = UsbIdentity{"0403", "6001", "A50285BI", "1-1.2"};
    const std::string line = FormatRecord(traced);
    EXPECT_EQ(line.substr(line.find("\"seconds\"")),
              "\"seconds\":0.734,\"bay\":\"A1\",\"unit\":\"SN20240117\",\"device\":{\"vid\":"
              "\"0403\",\"pid\":\"6001\",\"serial\":\"A50285BI\",\"location\":\"1-1.2\"},"
              "\"id\":\"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e40\"}");
    traced.device->serial.reset();  // an adapter without a serial number of its own
    const std::string noSerial = FormatRecord(traced);
    EXPECT_NE(noSerial.find("\"serial\":null,\"location\":\"1-1.2\"},\"id\""), std::string::npos);

    // A file that could not be read: nothing is known of the image.
    EXPECT_EQ(FormatRecord(MissingImage(0.0004)), MissingImageLine("0.000"));
}

// Wall times keep three decimals, whatever the value.
TEST(WriteRecord, SecondsHaveThreeDecimals) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {20.4, "20.400"}, {0.2624, "0.262"}, {0.0005, "0.001"}, {3600, "3600.000"},
        {0, "0.000"},     {-0.5, "0.000"},   {1e-9, "0.000"},   {123456.7899, "123456.790"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatRecord(MissingImage(c.seconds)), MissingImageLine(c.text));
    }
}

TEST_F(ReportFileTest, AppendsAfterWhatIsThereAndCreatesWhatIsNot) {
    const std::string kept = Write("kept.jsonl", {'o', 'l', 'd', '\n'});
    const std::string fresh = Path("fresh.jsonl");
    for (const std::string& path : {kept, fresh}) {
        for (const char* line : {"one\n", "two\n"}) {
            uint32_t error = 99;
            const std::unique_ptr<AppendOnlyFile> file = AppendOnlyFile::Open(path, error);
            ASSERT_TRUE(file) << path << " error " << error;
            EXPECT_EQ(error, 0u);
            EXPECT_TRUE(file->Append(line, error));
        }
    }
    EXPECT_EQ(ReadText(kept), "old\none\ntwo\n");
    EXPECT_EQ(ReadText(fresh), "one\ntwo\n");
}

TEST_F(ReportFileTest, WhatCannotBeOpenedSaysWhy) {
    // Two ways to fail: a file in a folder that does not exist, and a path that is itself a
    // folder. The error starts at 0, so a nonzero value can only have come from Open.
    for (const std::string& path : {Path("no-such-folder/report.jsonl"), dir_.string()}) {
        SCOPED_TRACE(path);
        uint32_t error = 0;
        EXPECT_FALSE(AppendOnlyFile::Open(path, error));
        EXPECT_NE(error, 0u);
    }
}

// Writers with files of their own, as separate processes have: every line lands whole.
TEST_F(ReportFileTest, ConcurrentAppendsNeverInterleave) {
    const std::string path = Path("shared.jsonl");
    constexpr int writers = 8, lines = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&path, w] {
            uint32_t error = 0;
            const std::unique_ptr<AppendOnlyFile> file = AppendOnlyFile::Open(path, error);
            ASSERT_TRUE(file);
            for (int i = 0; i < lines; ++i) {
                // Lines of different lengths, each telling what it must hold.
                const std::string line =
                    std::to_string(w) + " " + std::to_string(i) + " " +
                    std::string(static_cast<size_t>(100 + 37 * w + i), static_cast<char>('a' + w)) +
                    "\n";
                EXPECT_TRUE(file->Append(line, error));
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::istringstream in(ReadText(path));
    std::map<int, int> next;  // per writer, the line expected next
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        std::istringstream fields(line);
        int w = -1, i = -1;
        std::string body;
        fields >> w >> i >> body;
        ASSERT_TRUE(w >= 0 && w < writers) << line.substr(0, 40);
        EXPECT_EQ(i, next[w]++) << line.substr(0, 40);
        EXPECT_EQ(body,
                  std::string(static_cast<size_t>(100 + 37 * w + i), static_cast<char>('a' + w)));
    }
    EXPECT_EQ(count, writers * lines);
}

// A file moved away (log rotation) or deleted between records: the next record starts a new file
// at the path, and the moved file keeps what it had.
TEST_F(ReportFileTest, EachRecordGoesToTheFileAtThePathNow) {
    const std::string path = Path("report.jsonl"), moved = Path("report.jsonl.1");
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "renamed" : "deleted");
        std::filesystem::remove(path);
        uint32_t error = 0;
        const std::unique_ptr<AppendOnlyFile> file = AppendOnlyFile::Open(path, error);
        ASSERT_TRUE(file) << error;
        EXPECT_TRUE(file->Append("one\n", error)) << error;
        if (rename) {
            std::filesystem::rename(path, moved);
        } else {
            std::filesystem::remove(path);
        }
        EXPECT_TRUE(file->Append("two\n", error)) << error;
        EXPECT_EQ(ReadText(path), "two\n");
        if (rename) {
            EXPECT_EQ(ReadText(moved), "one\n");
        }
    }
}

// A line left unfinished by another writer is never glued to the next record.
TEST_F(ReportFileTest, ARecordStartsOnALineOfItsOwn) {
    const struct {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"empty", "", "one\n"},
        {"whole lines", "old\n", "old\none\n"},
        {"part of a line", "{\"time\":\"2025-06-02T08:1", "{\"time\":\"2025-06-02T08:1\none\n"},
        // A power cut can leave a file longer than what reached the disk, its end zeros.
        {"zeros after a power cut", std::string("old\n\0\0\0", 7),
         std::string("old\n\0\0\0\none\n", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Report report = OpenHolding(c.name, c.before);
        ASSERT_TRUE(report.file) << report.error;
        uint32_t error = 0;
        EXPECT_TRUE(report.file->Append("one\n", error)) << error;
        EXPECT_EQ(ReadText(report.path), c.after);
    }
}

// A record counts as kept once Append returns: by then its line is in the file and the file
// synced (on POSIX, a file begun by the record has its folder synced too).
TEST_F(ReportFileTest, EachAppendIsOnDiskBeforeItReturns) {
    const std::string path = Path("records.jsonl");
    std::vector<std::string> steps;
    WatchDurableSteps([&](std::string_view step, const std::string& at) {
        const std::string text = ReadText(path);
        steps.push_back(std::string(step) + " " + std::filesystem::path(at).filename().string() +
                        " " + (text.empty() ? "" : text.substr(text.size() - 4)));
    });
    uint32_t error = 0;
    const std::unique_ptr<AppendOnlyFile> file = AppendOnlyFile::Open(path, error);
    ASSERT_TRUE(file) << error;
    steps.push_back("opened");
    EXPECT_TRUE(file->Append("one\n", error)) << error;
    steps.push_back("appended");
    EXPECT_TRUE(file->Append("two\n", error)) << error;
    WatchDurableSteps({});
    const std::string folder = std::filesystem::path(dir_).filename().string();
    std::vector<std::string> expected = {"opened", "sync records.jsonl one\n"};
#ifndef _WIN32
    expected.push_back("sync folder " + folder + " one\n");
#endif
    expected.insert(expected.end(), {"appended", "sync records.jsonl two\n"});
    EXPECT_EQ(steps, expected);
}
