// The Win32 port: why an open fails, and what opening changes in the port's records.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "link/port.h"
#include "link/port_win32_settings.h"

namespace {

using zorvane::OpenPort;
using zorvane::PortError;
using zorvane::PortOpenFailure;

// The process id at the end keeps two runs on one machine from using the same file. GetTempPathA
// returns the length without the terminator and a path ending in a backslash, so the name can
// follow directly.
std::string TempFile(const char* name) {
    char temp[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, temp);
    return std::string(temp, length) + name + std::to_string(GetCurrentProcessId());
}

// The share mode of 0 matters: while such a handle is open, another open of the same file fails.
// That makes the held file count as busy, and lets a later open of the plain file show that no
// handle is left.
HANDLE OpenFile(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Names are opened in the device namespace (\\.\ in front), where a drive path also works: that
// gives real Win32 failures of each kind without a COM port.
TEST(OpenPortWin32, FailsWithTheReasonAndLeavesNothingOpen) {
    const std::string plain = TempFile("zv-plain-");
    const std::string held = TempFile("zv-held-");
    CloseHandle(OpenFile(plain, CREATE_ALWAYS));
    // Kept open until the loop is done; closing it sooner would turn the Busy case into a file
    // that merely is no serial port.
    HANDLE holder = OpenFile(held, CREATE_ALWAYS);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);

    const struct {
        const char* what;
        std::string name;
        PortError error;
    } cases[] = {
        {"COM port with no device behind it", "COM19", PortError::NotFound},
        {"no such device", "ZORVANE-NO-SUCH-DEVICE", PortError::NotFound},
        {"held by another handle", held, PortError::Busy},
        {"a folder: access denied, as for a port held elsewhere", windows, PortError::Busy},
        {"opens, but is no serial port", plain, PortError::Other},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a reason left by the case before cannot satisfy the checks.
        PortOpenFailure failure;
        EXPECT_EQ(OpenPort(c.name, 2000, &failure), nullptr) << c.what;
        EXPECT_EQ(failure.error, c.error) << c.what;
        EXPECT_NE(failure.systemCode, 0u) << c.what;
    }
    CloseHandle(holder);

    // The device that opened but could not be configured was closed again.
    HANDLE again = OpenFile(plain, OPEN_EXISTING);
    // OpenFile shares nothing, so this open would fail if OpenPort still had its handle to the
    // plain file.
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    DeleteFileA(plain.c_str());
    DeleteFileA(held.c_str());
}

// The bytes of `after` that differ from `before`, outside [first, first + size) of each field.
template <typename Record>
std::string ChangedOutside(const Record& before, const Record& after,
                           std::initializer_list<std::pair<size_t, size_t>> fields) {
    const auto* a = reinterpret_cast<const unsigned char*>(&before);
    const auto* b = reinterpret_cast<const unsigned char*>(&after);
    std::string changed;
    for (size_t i = 0; i < sizeof(Record); ++i) {
        bool inField = false;
        for (const auto& [first, size] : fields) {
            // The range is half open: a field at offset 12 with 4 bytes covers bytes 12 to 15, and
            // a change in byte 16 is reported.
            inField = inField || (i >= first && i < first + size);
        }
        if (!inField && a[i] != b[i]) {
            changed += " byte " + std::to_string(i);
        }
    }
    return changed;
}

// Gives the offset and size of a member, nested ones such as dcb.BaudRate included, in the form
// ChangedOutside takes.
#define FIELD(Record, member)                            \
    std::pair<size_t, size_t> {                          \
        offsetof(Record, member), sizeof(Record::member) \
    }

// Whatever the port reported, parity, flow control, the special characters and the write
// timeouts go back untouched.
TEST(PortSettingsWin32, ChangeOnlyTheLineSettingsAndTheReadTimeouts) {
    // Different fills show different faults: a bit wrongly set shows against 0x00, one wrongly
    // cleared against 0xFF, and 0xA5 mixes both. The timeouts include both ends of the 32-bit
    // range, which must arrive as given.
    const struct {
        unsigned char fill;
        uint32_t readTimeoutMs;
    } cases[] = {{0x00, 2000}, {0xFF, 0}, {0xA5, 0xFFFFFFFF}};
    for (const auto& c : cases) {
        COMMCONFIG config;
        std::memset(&config, c.fill, sizeof config);
        const COMMCONFIG configBefore = config;
        zorvane::ApplyLineSettings(config.dcb);
        EXPECT_EQ(config.dcb.BaudRate, 38400u);
        EXPECT_EQ(config.dcb.ByteSize, 8);
        EXPECT_EQ(config.dcb.StopBits, ONESTOPBIT);
        // The whole COMMCONFIG is compared, not just its DCB, so a write outside the DCB shows
        // too. An empty string means no other byte changed; otherwise it lists the offsets.
        EXPECT_EQ(ChangedOutside(configBefore, config,
                                 {FIELD(COMMCONFIG, dcb.BaudRate), FIELD(COMMCONFIG, dcb.ByteSize),
                                  FIELD(COMMCONFIG, dcb.StopBits)}),
                  "")
            << "fill " << int{c.fill};

        COMMTIMEOUTS timeouts;
        std::memset(&timeouts, c.fill, sizeof timeouts);
        const COMMTIMEOUTS timeoutsBefore = timeouts;
        zorvane::ApplyReadTimeouts(timeouts, c.readTimeoutMs);
        EXPECT_EQ(timeouts.ReadIntervalTimeout, 10u);
        EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
        EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, c.readTimeoutMs);
        EXPECT_EQ(ChangedOutside(timeoutsBefore, timeouts,
                                 {FIELD(COMMTIMEOUTS, ReadIntervalTimeout),
                                  FIELD(COMMTIMEOUTS, ReadTotalTimeoutMultiplier),
                                  FIELD(COMMTIMEOUTS, ReadTotalTimeoutConstant)}),
                  "")
            << "fill " << int{c.fill};
    }
}

}  // namespace
