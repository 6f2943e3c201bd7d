// Names (ports, image paths, messages holding them) in the two machine formats that carry them
// between programs: a production record and a writer event write a name the same way, byte for
// byte, including a name that is not UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "multiwrite/writer_events.h"
#include "records/write_record.h"

using namespace zorvane;

namespace {

// U+FFFD as UTF-8.
#define REPLACED "\xEF\xBF\xBD"

const struct {
    std::string name;
    std::string json;  // the name as a JSON string in either line
} NAMES[] = {
    {"COM2", R"("COM2")"},
    {"C:\\images\\\"new\".bin", R"("C:\\images\\\"new\".bin")"},
    {"a\nb\tc\rd\be\ff/g", R"("a\nb\tc\rd\be\ff/g")"},
    {std::string("\x01\x1f\x7f\0", 4), "\"\\u0001\\u001f\x7f\\u0000\""},
    {"Prüfplatz €/𝄞.bin", R"("Prüfplatz €/𝄞.bin")"},
    // Not UTF-8: each ill-formed sequence becomes one U+FFFD, and what follows it is kept.
    {"/dev/tty\xff", "\"/dev/tty" REPLACED "\""},                         // no such byte
    {"\x80x", "\"" REPLACED "x\""},                                       // no lead byte
    {"\xc0\xaf", "\"" REPLACED REPLACED "\""},                            // overlong '/'
    {"\xed\xa0\x80", "\"" REPLACED REPLACED REPLACED "\""},               // a surrogate
    {"\xf4\x90\x80\x80", "\"" REPLACED REPLACED REPLACED REPLACED "\""},  // past U+10FFFF
    {"COM\xe2\x82", "\"COM" REPLACED "\""},                               // cut short at the end
    {"\xf0\x9f\x98/x", "\"" REPLACED "/x\""},                             // cut short inside
    {"caf\xe9.bin", "\"caf" REPLACED ".bin\""},                           // Latin-1
};

}  // namespace

TEST(JsonNames, RecordsAndWriterEventsWriteANameTheSameWay) {
    for (const auto& c : NAMES) {
        SCOPED_TRACE(c.json);
        WriteRecord record;
        record.time = std::chrono::system_clock::time_point{};
        record.host = "h";
        record.port = c.name;
        record.image = c.name;
        record.status = c.name;
        record.exitCode = 4;
        EXPECT_EQ(FormatRecord(record),
                  R"({"time":"1970-01-01T00:00:00.000Z","host":"h","port":)" + c.json +
                      R"(,"image":)" + c.json +
                      R"(,"sha256":null,"kind":null,"bytes":null,"blocks":null,"acknowledged":0,)"
                      R"("status":)" +
                      c.json + R"(,"exit":4,"seconds":0.000,"bay":)" + c.json +
                      R"(,"unit":null,"device":null,"id":null})");
        EXPECT_EQ(FormatEvent(MessageEvent{c.name}),
                  R"({"event":"message","text":)" + c.json + "}");
        EXPECT_EQ(FormatEvent(StoppedEvent{c.name}),
                  R"({"event":"stopped","text":)" + c.json + "}");

        // The parent reads back what the line holds: the name itself when it is UTF-8.
        const std::string shown = nlohmann::json::parse(c.json).get<std::string>();
        EXPECT_EQ(ParseEvent(FormatEvent(MessageEvent{c.name})), WriterEvent{MessageEvent{shown}});
    }
}
