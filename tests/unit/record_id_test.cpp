// A record's id: the UUIDv7 layout, its version and variant bits, and its order in time.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "records/record_id.h"

using namespace zorvane;

TEST(RecordId, LayoutOfTimeVersionVariantAndRandomBits) {
    const struct {
        uint64_t ms;
        std::array<uint8_t, 10> random;
        const char* id;
    } cases[] = {
        // RFC 9562's example: 2022-02-22T19:22:22Z, rand_a 0xCC3, rand_b 0x18C4DC0C0C07398F.
        {0x017F22E279B0,
         {0x0C, 0xC3, 0x18, 0xC4, 0xDC, 0x0C, 0x0C, 0x07, 0x39, 0x8F},
         "017f22e2-79b0-7cc3-98c4-dc0c0c07398f"},
        // The bits that version and variant take are dropped from the random ones.
        {0, {}, "00000000-0000-7000-8000-000000000000"},
        {0xFFFFFFFFFFFF,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "ffffffff-ffff-7fff-bfff-ffffffffffff"},
        // Only 48 bits of time.
        {0x1000000000001, {}, "00000000-0001-7000-8000-000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(FormatUuidV7(c.ms, c.random), c.id);
    }
}

TEST(RecordId, NewIdsCarryVersionAndVariantAreDistinctAndSortByTime) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto start =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1765843200000));
    std::set<std::string> seen;
    std::string previous;
    for (int i = 0; i < 1000; ++i) {
        // Two ids per millisecond: distinct within one, ordered across them.
        const std::string id = NewRecordId(start + std::chrono::milliseconds(i / 2));
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
        if (i % 2 == 0) {
            EXPECT_LT(previous, id);
            previous = id;
        }
    }
    EXPECT_EQ(NewRecordId(start).substr(0, 13), "019b2474-e800");
}
