// The milliseconds a wait asks for until a deadline: never fewer than are left, none once it
// passed.
#include <gtest/gtest.h>

#include "link/deadline.h"

using namespace zorvane;
using namespace std::chrono_literals;

TEST(Deadline, MillisecondsLeftRoundedUp) {
    struct Case {
        const char* what;
        std::chrono::steady_clock::duration left;
        uint32_t ms;
    } cases[] = {
        {"long past", -5s, 0},
        {"just past", -1ns, 0},
        {"now", 0ns, 0},
        {"a nanosecond", 1ns, 1},
        {"under a millisecond", 999us, 1},
        {"exactly one millisecond", 1ms, 1},
        {"a nanosecond over one millisecond", 1ms + 1ns, 2},
        {"a read timeout", 2000ms, 2000},
        {"half a millisecond short of a read timeout", 1999ms + 500us, 2000},
    };
    const auto now = std::chrono::steady_clock::now();
    for (const Case& c : cases) {
        EXPECT_EQ(MsUntil(now + c.left, now), c.ms) << c.what;
    }
}
