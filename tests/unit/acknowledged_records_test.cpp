// The report against what the broker took: which records a start puts back into the spool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "mqtt/acknowledged_records.h"
#include "mqtt/record_spool.h"
#include "support/test_files.h"

using namespace zorvane;
using testing_support::ReadText;

namespace {

// A record as the report holds it, its id last.
std::string Record(const std::string& id, const std::string& unit = "SN1") {
    return R"({"time":"2026-12-16T10:00:00.000Z","exit":0,"unit":")" + unit + R"(","id":")" + id +
           R"("})";
}

const std::string A = "0190163d-8694-739b-aea5-966c26f8ad91";
const std::string B = "0190163d-8694-739b-aea5-966c26f8ad92";
const std::string C = "0190163d-8694-739b-aea5-966c26f8ad93";
const std::string D = "0190163d-8694-739b-aea5-966c26f8ad94";

}  // namespace

class AcknowledgedRecordsTest : public TempDirTest {
  protected:
    // Opens the report's spool and its acknowledged ids; the lines put back into the spool.
    std::vector<std::string> Start(std::unique_ptr<AcknowledgedRecords>* kept = nullptr) {
        std::string message;
        std::vector<std::string> warnings;
        spool_.reset();  // a station's lock: one holder at a time
        spool_ = RecordSpool::Open(RecordSpool::FolderFor(report_), message, warnings);
        EXPECT_TRUE(spool_) << message;
        std::vector<std::string> before;
        for (auto entry = spool_->Next(); entry; entry = spool_->Next(entry->number)) {
            before.push_back(entry->line);
        }
        size_t respooled = 0;
        auto acknowledged = AcknowledgedRecords::Open(report_, *spool_, respooled, message);
        EXPECT_TRUE(acknowledged) << message;
        std::vector<std::string> added;
        for (auto entry = spool_->Next(); entry; entry = spool_->Next(entry->number)) {
            added.push_back(entry->line);
        }
        added.erase(added.begin(), added.begin() + static_cast<long>(before.size()));
        EXPECT_EQ(added.size(), respooled);
        if (kept) {
            *kept = std::move(acknowledged);
        }
        return added;
    }

    void Append(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::app | std::ios::binary) << text;
    }

    void SetUp() override {
        TempDirTest::SetUp();
        report_ = Path("records.jsonl");
    }

    std::string report_;
    std::unique_ptr<RecordSpool> spool_;
};

TEST(RecordIdOf, ReadsTheIdWhereverTheRecordHasIt) {
    const struct {
        std::string line;
        std::string id;
    } cases[] = {
        {Record(A), A},
        {R"({"id":")" + A + R"(","unit":"SN1"})", A},  // not last: parsed
        {R"({"unit":"x\",\"id\":\")" + B + R"(\"","id":")" + A + R"("})", A},
        {R"({"unit":"SN1","id":null})", ""},
        {R"({"unit":"SN1"})", ""},
        {R"({"unit":"SN1","id":")" + A.substr(0, 20), ""},  // torn
        {"not json", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecordIdOf(c.line), c.id) << c.line;
    }
}

// A first start counts what the report holds as taken; later, what the broker never took goes
// back into the spool once, and what waits there already is not doubled.
TEST_F(AcknowledgedRecordsTest, AStartSpoolsAgainWhatTheBrokerNeverTook) {
    Append(report_, Record(A) + "\n" + R"({"old":"no id"})" + "\n");
    EXPECT_TRUE(Start().empty());
    EXPECT_EQ(ReadText(AcknowledgedRecords::PathFor(report_)), A + "\n");

    std::unique_ptr<AcknowledgedRecords> acknowledged;
    Append(report_, Record(B) + "\n" + Record(C) + "\n" + "garbage\n" + Record(D));
    EXPECT_EQ(Start(&acknowledged), (std::vector<std::string>{Record(B), Record(C), Record(D)}));
    // The broker takes B; C and D still wait in the spool, and only what is neither taken nor
    // waiting goes in.
    std::string message;
    ASSERT_TRUE(acknowledged->Add(B, message)) << message;
    spool_->Remove(spool_->Next()->number);
    Append(report_, "\n" + Record("e" + A.substr(1)) + "\n");
    acknowledged.reset();
    EXPECT_EQ(Start(), (std::vector<std::string>{Record("e" + A.substr(1))}));
}

// An acknowledgement torn by a power cut counts for nothing (the record goes twice at worst);
// a report moved away and begun anew leaves only its own ids in the file.
TEST_F(AcknowledgedRecordsTest, ATornLineAndARotatedReport) {
    Append(report_, "");
    EXPECT_TRUE(Start().empty());
    Append(report_, Record(A) + "\n" + Record(B) + "\n");
    Append(AcknowledgedRecords::PathFor(report_), A + "\n" + B.substr(0, 10));
    EXPECT_EQ(Start(), (std::vector<std::string>{Record(B)}));

    std::filesystem::rename(report_, report_ + ".1");
    Append(report_, Record(C) + "\n");
    Append(AcknowledgedRecords::PathFor(report_), "\n" + C + "\n");
    spool_.reset();  // B waited there: the folder deleted
    std::filesystem::remove_all(RecordSpool::FolderFor(report_));
    EXPECT_TRUE(Start().empty());
    EXPECT_EQ(ReadText(AcknowledgedRecords::PathFor(report_)), C + "\n");
}
