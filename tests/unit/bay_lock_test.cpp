// The key of a bay's lock: two spellings of one port are one key, two ports never share a file;
// a link and the device it resolves to are never held by two stations at once.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <set>

#include "station/bay_lock.h"
#include "support/test_files.h"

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

#ifndef _WIN32
// A pseudo-terminal as the device, links to it as /dev/serial/by-path and by-id give them, and
// this test's own lock folder. (flock locks an open file, so two locks in one process stand for
// two stations.)
class BayLockDevice : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        setenv("ZORVANE_LOCK_DIR", dir_.c_str(), 1);
        terminal_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(terminal_, 0);
        ASSERT_EQ(grantpt(terminal_), 0);
        ASSERT_EQ(unlockpt(terminal_), 0);
        tty_ = ptsname(terminal_);
    }
    void TearDown() override {
        close(terminal_);
        unsetenv("ZORVANE_LOCK_DIR");
        TempDirTest::TearDown();
    }
    // A link to the terminal (its device plugged), by a relative target when relative is set.
    std::string Plug(const std::string& name, bool relative = false) {
        const std::filesystem::path link = dir_ / name;
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(
            relative ? std::filesystem::relative(tty_, link.parent_path()).string() : tty_, link);
        return link.string();
    }
    std::string Link(const std::string& name) const { return (dir_ / name).string(); }

    int terminal_ = -1;
    std::string tty_;
};

TEST_F(BayLockDevice, ALinkAndItsDeviceAreOneBayWhicheverIsNamedFirst) {
    const std::string byPath = Plug("by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
    const std::string byId = Plug("by-id/usb-FTDI_FT232R_A10K-if00-port0", true);
    const std::string pairs[][2] = {
        {byPath, tty_}, {tty_, byPath}, {byPath, byId}, {byId, tty_}, {tty_, byId}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[0] + " then " + pair[1]);
        std::unique_ptr<BayLock> first, second;
        std::string message;
        ASSERT_EQ(LockBay(pair[0], first, message), BayLockResult::Taken) << message;
        EXPECT_EQ(LockBay(pair[1], second, message), BayLockResult::InUse);
        EXPECT_EQ(message, pair[1] + " is in use by another station (process " +
                               std::to_string(getpid()) + ").");
        EXPECT_EQ(second, nullptr);
    }
    // Each let go with its holder: the next one takes the device.
    std::unique_ptr<BayLock> again;
    std::string message;
    EXPECT_EQ(LockBay(tty_, again, message), BayLockResult::Taken) << message;
}

// A station started on a link while nothing is plugged holds the name; once the device appears,
// whichever station follows it first holds it, and the other one is refused.
TEST_F(BayLockDevice, ADeviceThatAppearsLaterIsHeldByOneStationOnly) {
    const std::string link = Link("by-path/port0");
    std::unique_ptr<BayLock> byLink, byTty;
    std::string message;
    ASSERT_EQ(LockBay(link, byLink, message), BayLockResult::Taken) << message;
    Plug("by-path/port0");
    // The station on the tty started first: the one on the link may not write it.
    ASSERT_EQ(LockBay(tty_, byTty, message), BayLockResult::Taken) << message;
    EXPECT_EQ(byLink->Follow(message), BayLockResult::InUse);
    EXPECT_EQ(message,
              link + " is in use by another station (process " + std::to_string(getpid()) + ").");
    byTty.reset();
    EXPECT_EQ(byLink->Follow(message), BayLockResult::Taken) << message;
    // Now the station on the link followed first: one on the tty does not start.
    EXPECT_EQ(LockBay(tty_, byTty, message), BayLockResult::InUse);
    // Unplugged: the device is let go, and the tty's name is another station's to take.
    std::filesystem::remove(link);
    EXPECT_EQ(byLink->Follow(message), BayLockResult::Taken) << message;
    EXPECT_EQ(LockBay(tty_, byTty, message), BayLockResult::Taken) << message;
    // Plugged again while that station holds the tty: refused again.
    Plug("by-path/port0");
    EXPECT_EQ(byLink->Follow(message), BayLockResult::InUse);
}
#endif

}  // namespace
}  // namespace zorvane
