// Text from outside as a console or table shows it: nothing in it reaches the terminal as a
// control, and no escape in it can be mistaken for one made here.
#include <gtest/gtest.h>

#include <string>

#include "text/code_point.h"
#include "text/shown_text.h"

namespace zorvane {
namespace {

TEST(ShownText, EscapesWhatCouldDriveATerminalAndKeepsTheRest) {
    struct Case {
        std::string text;
        size_t maxBytes;
        std::string shown;
    };
    const Case cases[] = {
        {"SN-0042 Größe", std::string::npos, "SN-0042 Größe"},
        {"a\nb\tc\x1b[2J", std::string::npos, "a\\x0ab\\x09c\\x1b[2J"},
        {"\x7f\xc2\x9b"
         "31m\xc2\xa0",
         std::string::npos, "\\x7f\\u009b31m\xc2\xa0"},
        // Not UTF-8: a stray byte, a cut sequence, an overlong slash, a surrogate.
        {"\xff\xe2\x82\xc0\xaf\xed\xa0\x80", std::string::npos,
         "\\xff\\xe2\\x82\\xc0\\xaf\\xed\\xa0\\x80"},
        // A backslash in the text cannot pose as an escape.
        {"C:\\x1b", std::string::npos, "C:\\\\x1b"},
        {"abcdef", 4, "abcd..."},
        {"abcd", 4, "abcd"},
        {"", std::string::npos, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShownText(c.text, c.maxBytes), c.shown) << c.shown;
    }
}

TEST(CodePoint, ReadsUtf8AndRefusesWhatIsNot) {
    uint32_t point = 0;
    EXPECT_EQ(CodePointAt("\xf0\x9f\x98\x80", 0, point), 4u);
    EXPECT_EQ(point, 0x1F600u);
    EXPECT_EQ(CodePointAt("\xf4\x90\x80\x80", 0, point), 0u);  // beyond U+10FFFF
    EXPECT_TRUE(IsUtf8("plant1/Größe"));
    EXPECT_FALSE(IsUtf8("plant1/\xc3"));
    EXPECT_TRUE(IsControlPoint(0x9F));
    EXPECT_FALSE(IsControlPoint(0xA0));
}

}  // namespace
}  // namespace zorvane
