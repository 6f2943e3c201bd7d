// zorvane-cli doctor on Windows: the COM ports, their drivers and an FTDI adapter's latency timer
// from a registry laid out as Windows lays it out, and a port another program has open. Through
// a registry of the test's own everywhere, and under Wine through the registry itself.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <variant>

#include "doctor/doctor_registry.h"
#include "writer/exit_codes.h"

#ifdef _WIN32
#include <windows.h>

#include "text/utf8_win32.h"
#endif

using namespace zorvane;

namespace {

using Value = std::variant<std::string, uint32_t>;
using Keys = std::map<std::string, std::map<std::string, Value>>;

// The adapter's key below HKEY_LOCAL_MACHINE. Its driver and friendly name are values of the key
// itself, while the port name and latency timer sit in its subkey Device Parameters; the expected
// reg command spells out that same subkey.
const std::string FTDI =
    "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
const std::string ACPI = "SYSTEM\\CurrentControlSet\\Enum\\ACPI\\PNP0501\\1";

// Holds the registry as a flat map from a full key path to that key's values. Parent keys need no
// entry of their own, since SubKeys derives them from the longer paths. Lookups are case-sensitive
// here, unlike in Windows.
class FakeRegistry final : public RegistryReader {
  public:
    explicit FakeRegistry(Keys keys) : keys_(std::move(keys)) {}
    // Gives the names one level below key: for SYSTEM\CurrentControlSet\Enum on the test machine
    // these are ACPI, FTDIBUS and USB. The set keeps a name from appearing once for every path
    // beneath it.
    std::vector<std::string> SubKeys(const std::string& key) const override {
        std::set<std::string> names;
        for (const auto& [path, values] : keys_) {
            // Comparing with the backslash included keeps a key from matching a sibling whose name
            // merely begins the same way, and the size check demands at least one character after
            // it.
            if (path.size() > key.size() + 1 && path.compare(0, key.size() + 1, key + "\\") == 0) {
                const std::string rest = path.substr(key.size() + 1);
                // On the last level there is no further backslash; find then returns npos and
                // substr takes all that is left.
                names.insert(rest.substr(0, rest.find('\\')));
            }
        }
        return {names.begin(), names.end()};
    }
    // Values of other types are skipped, and a key that does not exist gives an empty list, not an
    // error.
    std::vector<std::pair<std::string, std::string>> Strings(
        const std::string& key) const override {
        std::vector<std::pair<std::string, std::string>> strings;
        const auto k = keys_.find(key);
        // The conditional produces a map of its own, copied or empty, and the loop keeps it alive
        // until it ends.
        for (const auto& [name, value] :
             k == keys_.end() ? std::map<std::string, Value>() : k->second) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                strings.emplace_back(name, *text);
            }
        }
        return strings;
    }
    // A missing key, a missing value and a value that is a string all give nullopt.
    std::optional<uint32_t> Dword(const std::string& key, const std::string& name) const override {
        const auto k = keys_.find(key);
        if (k == keys_.end() || !k->second.count(name)) {
            return std::nullopt;
        }
        const auto* number = std::get_if<uint32_t>(&k->second.at(name));
        return number ? std::optional<uint32_t>(*number) : std::nullopt;
    }

  private:
    Keys keys_;
};

// A PC with a built-in COM1 and an FTDI adapter on COM10 whose latency timer is latency.
Keys Machine(uint32_t latency) {
    // The last key has Device Parameters but no PortName, as devices other than serial ports do,
    // and must not be taken for a port. The built-in port has only a DeviceDesc, the adapter a
    // FriendlyName, so both sources of a description are covered.
    return {
        {"HARDWARE\\DEVICEMAP\\SERIALCOMM",
         {{"\\Device\\Serial0", std::string("COM1")}, {"\\Device\\VCP0", std::string("COM10")}}},
        {ACPI,
         {{"Service", std::string("Serial")},
          {"DeviceDesc", std::string("@msports.inf,%pnp0501.devicedesc%;Communications Port")}}},
        {ACPI + "\\Device Parameters", {{"PortName", std::string("COM1")}}},
        {FTDI,
         {{"Service", std::string("FTDIBUS")},
          {"FriendlyName", std::string("USB Serial Port (COM10)")}}},
        {FTDI + "\\Device Parameters",
         {{"PortName", std::string("COM10")}, {"LatencyTimer", latency}}},
        {"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_046D&PID_C52B\\5&1\\Device Parameters",
         {{"SelectiveSuspendEnabled", uint32_t{1}}}},
    };
}

// Answers for a machine on which no port is in use.
ComOpen Free(const std::string&) {
    return ComOpen::Opened;
}

// Expects the contents of Machine(16), whichever reader supplies them, so both registries are held
// to the same findings. A failed ASSERT leaves this function only, and the caller still gets to
// clean up after it.
void ExpectMachineFindings(const RegistryReader& registry) {
    const struct Case {
        const char* name;
        std::vector<std::string> ports;
        // Called with the bare name: the second case asks for \\.\COM1, and its callback and the
        // expected subject both see COM1. That case also names just one port, so COM10's latency
        // timer adds no finding.
        std::function<ComOpen(const std::string&)> open;
        std::string subject, problem, remedy;  // the one finding expected
    } cases[] = {
        {"every port, the adapter's latency timer above 1 ms",
         {},
         Free,
         "COM10",
         "the FTDI latency timer is 16 ms, not 1",
         "reg add \"HKLM\\" + FTDI + "\\Device Parameters\" /v LatencyTimer /t REG_DWORD /d 1 /f"},
        {"a port another program has open",
         {"\\\\.\\COM1"},
         [](const std::string& port) { return port == "COM1" ? ComOpen::InUse : ComOpen::Opened; },
         "COM1",
         "another program has it open",
         "search \\Device\\Serial0"},
        {"a port the system does not have",
         {"COM7"},
         Free,
         "COM7",
         "there is no such COM port now",
         "zorvane-cli ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DoctorReport report = DiagnoseComPorts(registry, c.open, c.ports);
        const std::string text = FormatReport(report);
        ASSERT_EQ(report.findings.size(), 1u) << text;
        EXPECT_EQ(report.findings[0].subject, c.subject);
        EXPECT_NE(report.findings[0].problem.find(c.problem), std::string::npos) << text;
        EXPECT_NE(report.findings[0].remedy.find(c.remedy), std::string::npos) << text;
        EXPECT_EQ(ReportExitCode(report), EXIT_DOCTOR_FINDINGS);
    }
}

}  // namespace

TEST(DoctorRegistry, PortsDriversLatencyAndPortsInUse) {
    ExpectMachineFindings(FakeRegistry(Machine(16)));

    // With the timer at 1 ms: every port with its driver, COM10 after COM1, nothing in the way.
    const DoctorReport report = DiagnoseComPorts(FakeRegistry(Machine(1)), Free, {});
    // COM1's description is the part of DeviceDesc after the semicolon; the text before it is a
    // reference into an inf file. The driver shown is the Service value.
    EXPECT_EQ(FormatReport(report),
              "COM1: \\Device\\Serial0, Communications Port, driver Serial\n"
              "COM10: \\Device\\VCP0, USB Serial Port (COM10), driver FTDIBUS\n"
              "Nothing stands in the way of a first write.\n");
    EXPECT_EQ(ReportExitCode(report), EXIT_OK);
}

TEST(DoctorRegistry, NoComPortAtAll) {
    // Even the SERIALCOMM key is absent here, which has to read as no ports and not as a failure.
    const DoctorReport report = DiagnoseComPorts(FakeRegistry({}), Free, {});
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].subject, "this PC");
    EXPECT_NE(report.findings[0].problem.find("no COM port"), std::string::npos);
    EXPECT_EQ(ReportExitCode(report), EXIT_DOCTOR_FINDINGS);
}

#ifdef _WIN32
// The same machine written into the registry (beneath a key of the current user's), read back
// by the reader that reads HKEY_LOCAL_MACHINE.
TEST(DoctorRegistry, TheRegistryItself) {
    // The process id keeps test programs running at the same time out of each other's keys, and
    // the current user's hive needs no administrator rights.
    const std::string base = "Software\\ZorvaneDoctorTest-" + std::to_string(GetCurrentProcessId());
    for (const auto& [key, values] : Machine(16)) {
        const std::wstring path = Utf8ToUtf16(base + "\\" + key);
        HKEY k = nullptr;
        // Creates missing parent keys on the way, so the map's flat paths can be written in any
        // order.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        for (const auto& [name, value] : values) {
            const std::wstring wname = Utf8ToUtf16(name);
            if (const auto* text = std::get_if<std::string>(&value)) {
                const std::wstring data = Utf8ToUtf16(*text);
                // The size of a REG_SZ is in bytes and includes the terminating null: COM1 takes
                // (4 + 1) * 2 = 10.
                RegSetValueExW(k, wname.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(data.c_str()),
                               static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
            } else {
                // Copied into a DWORD because the call takes the bytes at its address and their
                // count, here four.
                const DWORD number = std::get<uint32_t>(value);
                RegSetValueExW(k, wname.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof number);
            }
        }
        RegCloseKey(k);
    }
    // The reader looks beneath base, yet the remedy expected still names the key under HKLM
    // without it.
    ExpectMachineFindings(*OpenRegistry(base));
    // Removes base together with everything below it; anything else than success fails the test,
    // so leftovers do not go unnoticed.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToUtf16(base).c_str()), ERROR_SUCCESS);
}
#endif
