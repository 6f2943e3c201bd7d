// zorvane-cli doctor on Linux: each obstacle to a first write on a small tree laid out as the
// kernel, udev and /proc lay theirs out, named with what to do; a good tree passes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>

#include "doctor/doctor_linux.h"
#include "station/bay_lock.h"
#include "support/test_files.h"
#include "writer/exit_codes.h"

using namespace zorvane;
namespace fs = std::filesystem;

namespace {

// Nobody on the machine: never the files' owner, whoever runs the test.
constexpr unsigned USER_ID = 54321;
// The subject expected in findings about the adapter when no port is named. A case that asks for
// /dev/ttyUSB0 gets its finding under that name instead.
const char* const BY_ID = "/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00";

// Builds a miniature root under dir_ and points system_ at it. Tests pass paths as the real system
// spells them ("/proc/812/comm") and the helpers place them inside the tree. SetUp leaves nothing
// to find, so a finding can only come from what a case changed afterwards.
class DoctorTree : public TempDirTest {
  protected:
    void File(const std::string& path, const std::string& text) {
        // The leading slash has to go: joining dir_ with an absolute path would discard dir_ and
        // write to the machine's own /proc or /etc.
        const fs::path p = dir_ / path.substr(1);
        fs::create_directories(p.parent_path());
        // Opening truncates, so a second File on the same path replaces its text; cases use this
        // to alter what SetUp wrote.
        std::ofstream(p) << text;
    }
    // A link as the kernel and udev make them: relative when target is in the tree ("/sys/..."),
    // as given otherwise (a /proc/PID/fd entry names the system's path).
    void Link(const std::string& target, const std::string& path, bool inTree = true) {
        const fs::path p = dir_ / path.substr(1);
        fs::create_directories(p.parent_path());
        // A relative target keeps the link inside the tree. For BY_ID, whose folder is
        // dev/serial/by-id, the target /dev/ttyUSB0 becomes "../../ttyUSB0"; an absolute one would
        // lead to the machine's real device.
        fs::create_symlink(
            inTree ? fs::relative(dir_ / target.substr(1), p.parent_path()) : fs::path(target), p);
    }
    void Process(const std::string& pid, const std::string& name) {
        File("/proc/" + pid + "/comm", name + "\n");
    }

    // An FTDI adapter on ttyUSB0 with its by-id link, the device in group dialout (the test's
    // own group) with mode 0660, the user in that group, a lock folder anyone may write.
    void SetUp() override {
        TempDirTest::SetUp();
        // The program that TheProgramOnATree starts inherits this environment, so a lock folder
        // set in the tester's shell must not reach it.
        unsetenv("ZORVANE_LOCK_DIR");
        const std::string usb = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2";
        File(usb + "/idVendor", "0403\n");
        File(usb + "/idProduct", "6001\n");
        File(usb + "/1-1.2:1.0/bInterfaceNumber", "00\n");
        const std::string port = usb + "/1-1.2:1.0/ttyUSB0";
        // These device numbers also name the adapter's entry in udev's database,
        // /run/udev/data/c188:0, which one case writes.
        File(port + "/tty/ttyUSB0/dev", "188:0\n");
        fs::create_directories(dir_ / "sys/bus/usb-serial/drivers/ftdi_sio");
        Link("/sys/bus/usb-serial/drivers/ftdi_sio", port + "/driver");
        Link(port + "/tty/ttyUSB0", "/sys/class/tty/ttyUSB0");
        Link(port, port + "/tty/ttyUSB0/device");
        File(port + "/latency_timer", "1\n");
        Link(port, "/sys/bus/usb-serial/devices/ttyUSB0");
        File("/dev/ttyUSB0", "");
        // Set explicitly because the mode a new file gets depends on the umask of whoever runs the
        // test.
        fs::permissions(dir_ / "dev/ttyUSB0", fs::perms(0660));
        Link("/dev/ttyUSB0", BY_ID);
        struct stat device {};
        ASSERT_EQ(stat((dir_ / "dev/ttyUSB0").c_str(), &device), 0);
        // Read back from the file and not taken from the process: a setgid folder hands its own
        // group to new files, and /etc/group below must name the number the device really has.
        group_ = device.st_gid;
        // The member list stays empty: the user's access comes from the gids of the login, set
        // below. The case of a login older than the membership turns this round, with the name
        // listed here and the gid absent.
        File("/etc/group", "dialout:x:" + std::to_string(group_) + ":\n");
        Process("1", "systemd");
        Process("812", "udevd");
        fs::create_directories(dir_ / "run/lock");
        // A separate step, since the umask would cut the mode of a folder at its creation.
        fs::permissions(dir_ / "run/lock", fs::perms(01777));
        File("/proc/locks", "");

        system_.root = dir_.string();
        // Assigned anew by each SetUp, so a case that takes a gid away does not affect the next
        // one.
        system_.user = {USER_ID, {USER_ID, group_}, "alice"};
        system_.lockFolder = (dir_ / "run/lock").string();
    }

    unsigned group_ = 0;
    LinuxSystem system_;
};

}  // namespace

TEST_F(DoctorTree, AGoodTreeHasNothingInTheWay) {
    const DoctorReport report = DiagnoseLinux(system_, {});
    // The link and its tty are one device, checked once by its lasting name.
    EXPECT_EQ(FormatReport(report), std::string(BY_ID) +
                                        ": /dev/ttyUSB0, USB 0403:6001, driver ftdi_sio\n"
                                        "Nothing stands in the way of a first write.\n");
    EXPECT_EQ(ReportExitCode(report), EXIT_OK);
}

// Each case spoils one thing in a fresh good tree and expects exactly one finding, or none. The
// table is built once, before the trees its cases run on, so whatever depends on the tree's path
// or group is read inside make or written as ROOT.
TEST_F(DoctorTree, EachObstacleNamedWithWhatToDo) {
    // Serves both as part of the remedy expected when no rule matches and as the rule file that
    // silences the finding, so the advice and what the doctor accepts stay in step.
    const std::string mmRule =
        "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
        "ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    // With ports empty the doctor looks for the ports itself. The subject must match exactly;
    // problem and remedy need only occur within the finding's text.
    const struct Case {
        const char* name;
        std::function<void(LinuxSystem&)> make;
        std::vector<std::string> ports;
        std::string subject, problem, remedy;  // the one finding expected; problem empty: none
    } cases[] = {
        {"not in the device's group",
         [](LinuxSystem& s) { s.user.gids = {USER_ID}; },
         {},
         BY_ID,
         "alice may not open it: not in group dialout",
         "sudo usermod -aG dialout alice, then log out and in again"},
        {"in the group since this login",
         [this](LinuxSystem& s) {
             s.user.gids = {USER_ID};
             File("/etc/group", "dialout:x:" + std::to_string(group_) + ":bob,alice\n");
         },
         {},
         BY_ID,
         "alice is in group dialout but this login is older than that",
         "log out and in again"},
        {"the device not group-writable",
         [this](LinuxSystem&) { fs::permissions(dir_ / "dev/ttyUSB0", fs::perms(0600)); },
         {"/dev/ttyUSB0"},
         "/dev/ttyUSB0",
         "its group may not read and write it (/dev/ttyUSB0: group dialout, mode 0600)",
         "echo 'KERNEL==\"ttyUSB0\", GROUP=\"dialout\", MODE=\"0660\"' | sudo tee -a "
         "/etc/udev/rules.d/99-zorvane.rules"},
        {"ModemManager without a rule",
         [this](LinuxSystem&) {
             Process("640", "ModemManager");
             // A rule for another vendor, 1a86, does not cover the adapter's 0403, so the finding
             // must remain.
             File("/etc/udev/rules.d/80-other.rules",
                  "ATTRS{idVendor}==\"1a86\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
         },
         {},
         BY_ID,
         "ModemManager is running",
         "echo 'SUBSYSTEMS==\"usb\", " + mmRule +
             "' | sudo tee -a /etc/udev/rules.d/99-zorvane.rules && sudo udevadm control "
             "--reload && sudo udevadm trigger"},
        {"ModemManager with a rule for the adapter",
         [&](LinuxSystem&) {
             Process("640", "ModemManager");
             File("/lib/udev/rules.d/77-mm-test.rules", "# " + mmRule + "\n" + mmRule + "\n");
         },
         {},
         "",
         "",
         ""},
        {"ModemManager kept off by udev's database",
         [this](LinuxSystem&) {
             Process("640", "ModemManager");
             // No rule file is in the tree here: the property recorded for device 188:0 has to be
             // enough by itself.
             File("/run/udev/data/c188:0", "E:ID_VENDOR_ID=0403\nE:ID_MM_DEVICE_IGNORE=1\n");
         },
         {},
         "",
         "",
         ""},
        {"brltty",
         [this](LinuxSystem&) { Process("702", "brltty"); },
         {},
         "this PC",
         "brltty (for Braille displays) is running",
         "sudo systemctl mask --now brltty.service brltty-udev.service"},
        {"latency timer at 16 ms",
         [this](LinuxSystem&) {
             File(
                 "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0/ttyUSB0/"
                 "latency_timer",
                 "16\n");
         },
         {},
         BY_ID,
         "latency timer is 16 ms, not 1",
         "echo 'ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
         "ATTR{latency_timer}=\"1\"' | sudo tee -a /etc/udev/rules.d/99-zorvane.rules"},
        {"lock folder missing",
         [this](LinuxSystem&) { fs::remove(dir_ / "run/lock"); },
         {},
         "this PC",
         "lock folder ROOT/run/lock is missing",
         "sudo mkdir -m 1777 ROOT/run/lock"},
        {"lock folder not writable",
         [this](LinuxSystem&) { fs::permissions(dir_ / "run/lock", fs::perms(0755)); },
         {},
         "this PC",
         "is not writable for alice (mode 0755)",
         "sudo chmod 1777 ROOT/run/lock"},
        {"a station holding the bay",
         [this](LinuxSystem& s) {
             // The lock is filed under the tty's key, yet the finding is expected under the by-id
             // name: the doctor has to connect the two.
             const std::string lock = s.lockFolder + "/" + LockFileName("/dev/ttyUSB0");
             std::ofstream(lock) << "4242\n";
             struct stat info {};
             ASSERT_EQ(stat(lock.c_str(), &info), 0);
             char line[128];
             // The kernel names a locked file by device and inode, not by path, so the line needs
             // the real numbers of the file just written: major 8, minor 1, inode 1234 gives
             // "08:01:1234". The first line is another process's lock on another file and must not
             // be taken for the station's.
             std::snprintf(line, sizeof line,
                           "1: POSIX  ADVISORY  WRITE 99 00:00:1 0 EOF\n"
                           "2: FLOCK  ADVISORY  WRITE 4242 %02x:%02x:%lu 0 EOF\n",
                           major(info.st_dev), minor(info.st_dev),
                           static_cast<unsigned long>(info.st_ino));
             File("/proc/locks", line);
             Process("4242", "zorvane-cli");
             Link("/dev/ttyUSB0", "/proc/4242/fd/7", false);  // writing just now: not named twice
         },
         {},
         BY_ID,
         "a station (process 4242) holds this bay",
         "stop that station, or give it the other ports"},
        {"another program with the port open",
         [this](LinuxSystem&) {
             Process("555", "minicom");
             // An open terminal that is not the adapter; only descriptor 3 may lead to the
             // finding.
             Link("/dev/pts/3", "/proc/555/fd/0", false);
             Link("/dev/ttyUSB0", "/proc/555/fd/3", false);
         },
         {},
         BY_ID,
         "process 555 (minicom) has it open",
         "kill 555"},
        {"a port that is not there",
         [](LinuxSystem&) {},
         {"/dev/ttyUSB7"},
         "/dev/ttyUSB7",
         "there is no such device",
         "zorvane-cli ports"},
        {"no serial port at all",
         [this](LinuxSystem&) {
             // Removing the tree's links leaves their targets, so the adapter's folder under
             // /sys/devices remains and still must not count as a port.
             fs::remove_all(dir_ / "dev");
             fs::remove_all(dir_ / "sys/class");
         },
         {},
         "this PC",
         "it shows no serial port",
         "plug the adapter in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture has already run SetUp once and runs TearDown once more at the end, so this
        // order keeps the two paired.
        TearDown();
        SetUp();
        c.make(system_);
        const DoctorReport report = DiagnoseLinux(system_, c.ports);
        const std::string text = FormatReport(report);
        if (c.problem.empty()) {
            EXPECT_TRUE(report.findings.empty()) << text;
            EXPECT_EQ(ReportExitCode(report), EXIT_OK);
            continue;
        }
        // A side effect that raises a second finding fails the case too. The assertion ends the
        // whole test, because the lines below read findings[0].
        ASSERT_EQ(report.findings.size(), 1u) << text;
        const Finding& f = report.findings[0];
        // ROOT: the tree, made anew for each case.
        auto inTree = [&](std::string text) {
            // Works on its own copy and replaces the first ROOT only; a text without it comes back
            // unchanged.
            const size_t at = text.find("ROOT");
            return at == std::string::npos ? text : text.replace(at, 4, dir_.string());
        };
        EXPECT_EQ(f.subject, c.subject);
        EXPECT_NE(f.problem.find(inTree(c.problem)), std::string::npos) << f.problem;
        EXPECT_NE(f.remedy.find(inTree(c.remedy)), std::string::npos) << f.remedy;
        EXPECT_EQ(ReportExitCode(report), EXIT_DOCTOR_FINDINGS);
        EXPECT_NE(text.find(c.subject + ": " + f.problem + " To fix: " + f.remedy + "\n"),
                  std::string::npos)
            << text;
        // The line breaks on both sides pin a whole line, here in the singular; the test of the
        // program checks the plural with two findings.
        EXPECT_NE(text.find("\n1 finding stands in the way of a first write.\n"), std::string::npos)
            << text;
    }
}

// The program itself, pointed at the tree through its test hook: findings on stdout, exit 7;
// then the same tree mended, exit 0.
TEST_F(DoctorTree, TheProgramOnATree) {
    Process("640", "ModemManager");
    Process("702", "brltty");
    // zorvane-cli is built beside this program.
    const std::string bin = fs::read_symlink("/proc/self/exe").parent_path().string();
    auto run = [&](std::string& out) {
        // The assignment in front of the command sets the variable for that one process only. The
        // quotes keep paths with spaces whole.
        const std::string command = "ZORVANE_DOCTOR_ROOT='" + dir_.string() + "' '" + bin +
                                    "/zorvane-cli' doctor --port " + BY_ID;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        out.clear();
        // Reads up to the end of the output before pclose; closing earlier could cut the program
        // off while it still writes.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        const int status = pclose(pipe);
        // pclose returns a wait status, not the exit code: exit 7 arrives as 0x0700 and is
        // unpacked to 7. A program ended by a signal gives -1, which neither expectation accepts.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    std::string out;
    EXPECT_EQ(run(out), 7) << out;
    const std::string by = BY_ID;
    // If there were no line break at all, npos + 1 wraps to 0 and the empty text fails the
    // comparison.
    EXPECT_EQ(out.substr(0, out.find('\n') + 1),
              by + ": /dev/ttyUSB0, USB 0403:6001, driver ftdi_sio\n");
    EXPECT_NE(out.find("\n" + by + ": ModemManager is running"), std::string::npos) << out;
    EXPECT_NE(out.find("\nthis PC: brltty (for Braille displays) is running"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n2 findings stand in the way of a first write.\n"), std::string::npos)
        << out;

    // brltty goes by losing its process entry, while ModemManager keeps running, so the rule below
    // has to clear that finding. It names the vendor only, which covers product 6001 as well.
    fs::remove_all(dir_ / "proc/702");
    File("/etc/udev/rules.d/99-zorvane.rules",
         "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"0403\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
    EXPECT_EQ(run(out), 0) << out;
    EXPECT_EQ(out, by + ": /dev/ttyUSB0, USB 0403:6001, driver ftdi_sio\n"
                        "Nothing stands in the way of a first write.\n");
}
