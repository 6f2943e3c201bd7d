// The spool of records on their way to the broker: order, removal, and what a restart finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "mqtt/record_spool.h"
#include "support/test_files.h"

using namespace zorvane;

class RecordSpoolTest : public TempDirTest {
  protected:
    std::vector<std::string> Drain(RecordSpool& spool) {
        std::vector<std::string> lines;
        uint64_t after = 0;
        while (auto entry = spool.Next(after)) {
            lines.push_back(entry->line);
            after = entry->number;
        }
        return lines;
    }
};

TEST_F(RecordSpoolTest, KeepsRecordsInOrderUntilRemovedAndAcrossARestart) {
    const std::string folder = RecordSpool::FolderFor(Path("records.jsonl"));
    EXPECT_EQ(folder, Path("records.jsonl.spool"));
    std::string message;
    auto spool = RecordSpool::Open(folder, message);
    ASSERT_TRUE(spool) << message;
    for (int i = 1; i <= 12; ++i) {  // past 9 and 10: names must sort as numbers do
        ASSERT_TRUE(spool->Add("{\"n\":" + std::to_string(i) + "}", message)) << message;
    }
    EXPECT_EQ(spool->Count(), 12u);
    auto first = spool->Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, "{\"n\":1}");
    spool->Remove(first->number);
    spool->Remove(spool->Next(spool->Next()->number)->number);  // the third, acknowledged early

    // A write cut short before its rename, and a restart: the leftover goes, the rest stays in
    // order and new records come after them.
    std::ofstream(folder + "/00000000000000000099.json.tmp") << "{\"n\":99";
    spool.reset();
    spool = RecordSpool::Open(folder, message);
    ASSERT_TRUE(spool) << message;
    EXPECT_FALSE(std::filesystem::exists(folder + "/00000000000000000099.json.tmp"));
    ASSERT_TRUE(spool->Add("{\"n\":13}", message)) << message;
    const std::vector<std::string> expected = {
        "{\"n\":2}", "{\"n\":4}",  "{\"n\":5}",  "{\"n\":6}",  "{\"n\":7}", "{\"n\":8}",
        "{\"n\":9}", "{\"n\":10}", "{\"n\":11}", "{\"n\":12}", "{\"n\":13}"};
    EXPECT_EQ(Drain(*spool), expected);
    EXPECT_EQ(spool->Count(), expected.size());

    // Every file holds its record whole, as one line.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.back(), '\n');
        EXPECT_EQ(text.front(), '{');
    }
    EXPECT_EQ(files, expected.size());
    while (auto entry = spool->Next()) {
        spool->Remove(entry->number);
    }
    EXPECT_EQ(spool->Count(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(RecordSpoolTest, AFolderThatCannotBeMadeIsSaid) {
    std::ofstream(Path("file")) << "x";
    std::string message;
    EXPECT_FALSE(RecordSpool::Open(Path("file") + "/spool", message));
    EXPECT_NE(message.find("Cannot make the MQTT spool folder"), std::string::npos) << message;
}

TEST_F(RecordSpoolTest, ARecordSetAsideLeavesTheQueueAndIsKeptWholeBesideIt) {
    const std::string folder = Path("records.jsonl.spool");
    const std::string refused = Path("records.jsonl.refused");
    std::string message;
    auto spool = RecordSpool::Open(folder, message);
    ASSERT_TRUE(spool) << message;
    for (const char* line : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) {
        ASSERT_TRUE(spool->Add(line, message)) << message;
    }
    ASSERT_TRUE(spool->SetAside(spool->Next()->number, refused, message)) << message;
    EXPECT_EQ(Drain(*spool), (std::vector<std::string>{"{\"n\":2}", "{\"n\":3}"}));
    EXPECT_EQ(spool->Count(), 2u);

    // The spool emptied and numbered from the start again: a second record of the same number
    // set aside keeps the first.
    while (auto entry = spool->Next()) {
        spool->Remove(entry->number);
    }
    spool = RecordSpool::Open(folder, message);
    ASSERT_TRUE(spool->Add("{\"n\":4}", message)) << message;
    ASSERT_TRUE(spool->SetAside(spool->Next()->number, refused, message)) << message;
    EXPECT_EQ(spool->Count(), 0u);
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(refused)) {
        std::ifstream in(entry.path());
        kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"{\"n\":1}\n", "{\"n\":4}\n"}));

    // Where it cannot go, it stays queued.
    ASSERT_TRUE(spool->Add("{\"n\":5}", message)) << message;
    std::ofstream(Path("file")) << "x";
    EXPECT_FALSE(spool->SetAside(spool->Next()->number, Path("file") + "/refused", message));
    EXPECT_NE(message.find(Path("file")), std::string::npos) << message;
    EXPECT_EQ(Drain(*spool), std::vector<std::string>{"{\"n\":5}"});
}
