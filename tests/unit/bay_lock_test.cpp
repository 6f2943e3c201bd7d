// The key of a bay's lock: two spellings of one port are one key, two ports never share a file.
#include <gtest/gtest.h>

#include <set>

#include "station/bay_lock.h"

namespace zorvane {
namespace {

TEST(BayLockKey, SpellingsOfOnePortAreOneKey) {
    struct Case {
        const char* port;
        const char* key;
    };
    const Case posix[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev//ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/./ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/serial/../ttyUSB0/", "/dev/ttyUSB0"},
        {"ttyUSB0", "/dev/ttyUSB0"},  // from /dev
        {"./serial/by-path/x", "/dev/serial/by-path/x"},
        {"/dev/TTYUSB0", "/dev/TTYUSB0"},  // case counts on Linux
        {"rfc2217://host:4001", "rfc2217://host:4001"},
        {"socket://[::1]:7", "socket://[::1]:7"},
    };
    for (const Case& c : posix) {
        EXPECT_EQ(PosixPortKey(c.port, "/dev"), c.key) << c.port;
    }
    const Case windows[] = {
        {"COM7", "COM7"},
        {"com7", "COM7"},
        {"\\\\.\\COM7", "COM7"},
        {"\\\\.\\com7", "COM7"},
        {"//./Com7", "COM7"},
        {"COM17", "COM17"},
        {"\\\\.\\Global\\\\COM7", "GLOBAL\\COM7"},
        {"rfc2217://host:4001", "rfc2217://host:4001"},
    };
    for (const Case& c : windows) {
        EXPECT_EQ(WindowsPortKey(c.port), c.key) << c.port;
    }
}

TEST(BayLockKey, TwoKeysNeverShareALockFile) {
    const std::string longest(300, 'x');
    const char* keys[] = {"/dev/tty_X", "/dev/tty/X", "/dev/tty_2FX",  "/dev/ttyX",
                          "COM7",       "com7",       "rfc2217://h:1", "rfc2217_h_1"};
    std::set<std::string> names;
    for (const std::string key : keys) {
        const std::string name = LockFileName(key);
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                         "0123456789-_."),
                  std::string::npos)
            << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), std::size(keys));
    EXPECT_LE(LockFileName(longest).size(), 255u);
    EXPECT_NE(LockFileName(longest), LockFileName(longest + "y"));
}

}  // namespace
}  // namespace zorvane
