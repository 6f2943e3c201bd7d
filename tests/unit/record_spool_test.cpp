// The spool of records on their way to the broker: order, removal, and what a restart finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "mqtt/record_spool.h"
#include "support/test_files.h"
#include "text/durable_file.h"

using namespace zorvane;

class RecordSpoolTest : public TempDirTest {
  protected:
    static std::set<std::string> Files(const std::string& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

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
    std::vector<std::string> warnings;
    auto spool = RecordSpool::Open(folder, message, warnings);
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

    // A write cut short before its rename, and a restart: the leftover goes aside, the rest stays
    // in order and new records come after them.
    std::ofstream(folder + "/00000000000000000099.json.tmp") << "{\"n\":99";
    spool.reset();
    spool = RecordSpool::Open(folder, message, warnings);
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
        if (entry.path().extension() != ".json") {
            continue;  // set-aside, station.lock
        }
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
    EXPECT_EQ(Files(folder), (std::set<std::string>{"set-aside", "station.lock"}));
    EXPECT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/set-aside/00000000000000000099.json.tmp"));
}

// What is not a record of ours is moved aside with a warning each, never sent nor allowed to
// strand the records after it; a record written whole but not yet renamed still goes.
TEST_F(RecordSpoolTest, ACorruptSpoolIsSortedOutAtTheStart) {
    const std::string folder = Path("records.jsonl.spool");
    std::filesystem::create_directories(folder + "/00000000000000000007.json");
    const std::map<std::string, std::string> foreign = {
        {"00000000000000000005.json", ""},
        {"00000000000000000006.json", "garbage"},
        {"00000000000000000008.json", "{\"n\":8}\n{\"n\":9}\n"},
        {"00000000000000000011.json.tmp", "{\"n\":"},
        {"18446744073709551615.json", "{\"n\":\"last\"}\n"},
        {"99999999999999999999.json", "{\"n\":\"past the end\"}\n"},
        {"notes.txt", "{\"n\":0}\n"},
    };
    for (const auto& [name, text] : foreign) {
        std::ofstream(folder + "/" + name, std::ios::binary) << text;
    }
    std::ofstream(folder + "/00000000000000000002.json", std::ios::binary) << "{\"n\":2}\n";
    std::ofstream(folder + "/00000000000000000003.json.tmp", std::ios::binary) << "{\"n\":3}\n";
    std::ofstream(folder + "/00000000000000000004.json.tmp");  // made, never written

    std::string message;
    std::vector<std::string> warnings;
    auto spool = RecordSpool::Open(folder, message, warnings);
    ASSERT_TRUE(spool) << message;
    ASSERT_TRUE(spool->Add("{\"n\":\"new\"}", message)) << message;
    EXPECT_EQ(Drain(*spool),
              (std::vector<std::string>{"{\"n\":2}", "{\"n\":3}", "{\"n\":\"new\"}"}));

    std::set<std::string> named;
    for (const std::string& warning : warnings) {
        EXPECT_NE(warning.find("is not a record of this spool: moved to"), std::string::npos)
            << warning;
        named.insert(
            std::filesystem::path(warning.substr(0, warning.find(" is not"))).filename().string());
    }
    std::set<std::string> aside = {"00000000000000000007.json"};
    for (const auto& [name, text] : foreign) {
        aside.insert(name);
        std::ifstream in(folder + "/set-aside/" + name);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), text) << name;
    }
    EXPECT_EQ(named, aside);
    EXPECT_EQ(Files(folder),
              (std::set<std::string>{"00000000000000000002.json", "00000000000000000003.json",
                                     "00000000000000000004.json", "set-aside", "station.lock"}));
}

TEST_F(RecordSpoolTest, AFolderThatCannotBeMadeIsSaid) {
    std::ofstream(Path("file")) << "x";
    std::string message;
    std::vector<std::string> warnings;
    EXPECT_FALSE(RecordSpool::Open(Path("file") + "/spool", message, warnings));
    EXPECT_NE(message.find("Cannot make the MQTT spool folder"), std::string::npos) << message;
}

TEST_F(RecordSpoolTest, ARecordSetAsideLeavesTheQueueAndIsKeptWholeBesideIt) {
    const std::string folder = Path("records.jsonl.spool");
    const std::string refused = Path("records.jsonl.refused");
    std::string message;
    std::vector<std::string> warnings;
    auto spool = RecordSpool::Open(folder, message, warnings);
    ASSERT_TRUE(spool) << message;
    for (const char* line : {"{\"n\":1}", "{\"n\":2}", "{\"n\":3}"}) {
        ASSERT_TRUE(spool->Add(line, message)) << message;
    }
    ASSERT_TRUE(spool->SetAside(spool->Next()->number, refused, message)) << message;
    EXPECT_EQ(Drain(*spool), (std::vector<std::string>{"{\"n\":2}", "{\"n\":3}"}));
    EXPECT_EQ(spool->Count(), 2u);

    // The spool emptied and opened again, so its numbering may start over: a record set aside
    // under a name already taken keeps the first.
    while (auto entry = spool->Next()) {
        spool->Remove(entry->number);
    }
    spool.reset();
    spool = RecordSpool::Open(folder, message, warnings);
    ASSERT_TRUE(spool) << message;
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

// A record's file is on disk, whole, before it takes its name, and its name before Add returns;
// the removal after the broker's acknowledgement needs no sync.
TEST_F(RecordSpoolTest, ARecordIsOnDiskUnderItsNameBeforeAddReturns) {
    const std::string folder = Path("records.jsonl.spool");
    std::string message;
    std::vector<std::string> warnings;
    auto spool = RecordSpool::Open(folder, message, warnings);
    ASSERT_TRUE(spool) << message;
    const std::string name = "00000000000000000001.json";
    const auto text = [&](const std::string& file) {
        std::ifstream in(folder + "/" + file);
        return in ? std::string((std::istreambuf_iterator<char>(in)), {}) : "(none)";
    };
    std::vector<std::string> steps;
    WatchDurableSteps([&](std::string_view step, const std::string& at) {
        steps.push_back(std::string(step) + " " + std::filesystem::path(at).filename().string() +
                        ": " + text(name + ".tmp") + " / " + text(name));
    });
    ASSERT_TRUE(spool->Add("{\"n\":1}", message)) << message;
    steps.push_back("added");
    spool->Remove(spool->Next()->number);
    WatchDurableSteps({});
    std::vector<std::string> expected = {
        "sync " + name + ".tmp: {\"n\":1}\n / (none)",
        "rename " + name + ": (none) / {\"n\":1}\n",
    };
#ifndef _WIN32
    expected.push_back("sync folder records.jsonl.spool: (none) / {\"n\":1}\n");
#endif
    expected.push_back("added");
    EXPECT_EQ(steps, expected);
}

// One station per spool: a second one is refused, naming the first's process, until the first
// lets go.
TEST_F(RecordSpoolTest, ASpoolBelongsToOneStationAtATime) {
    const std::string folder = Path("records.jsonl.spool");
    std::string message;
    std::vector<std::string> warnings;
    auto first = RecordSpool::Open(folder, message, warnings);
    ASSERT_TRUE(first) << message;
    // A second opening holds its own lock, as another process's would.
    EXPECT_FALSE(RecordSpool::Open(folder, message, warnings));
    EXPECT_NE(message.find("The MQTT spool " + folder + " is in use by another station (process "),
              std::string::npos)
        << message;
    ASSERT_TRUE(first->Add("{\"n\":1}", message)) << message;
    first.reset();
    auto second = RecordSpool::Open(folder, message, warnings);
    ASSERT_TRUE(second) << message;
    EXPECT_EQ(Drain(*second), std::vector<std::string>{"{\"n\":1}"});
}
