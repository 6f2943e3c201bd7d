/*
 * Looks through a Linux system for what would hinder a write over a serial port, and reports each
 * finding with a remedy as text; it changes nothing itself. DiagnoseLinux gathers the processes
 * and udev rules once, resolves each port to its device and runs CheckPort on it, then checks what
 * concerns the whole PC. All of them append to one DoctorReport. System files are looked up under
 * LinuxSystem's root, so a folder laid out like a system can stand in for the real one.
 */
#include "doctor/doctor_linux.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "link/ports.h"
#include "text/system_files_posix.h"
#include "link/net_address.h"
#include "records/usb_identity_sysfs.h"
#include "station/bay_lock.h"

namespace zorvane {

namespace {

// Where the udev rules that the doctor suggests go, and how they take effect without a re-plug.
const char* const RULES_FILE = "/etc/udev/rules.d/99-zorvane.rules";

// Gives a command for the user to run. The rule stands in single quotes because udev rules are
// full of double ones, so it must not contain a single quote itself. The file is written by sudo
// tee, as a plain redirection would be opened by the user's own shell, without root's rights.
std::string AddRule(const std::string& rule) {
    return "echo '" + rule + "' | sudo tee -a " + RULES_FILE +
           " && sudo udevadm control --reload && sudo udevadm trigger";
}

// A file that is missing or may not be read gives no lines, just as an empty one does; the callers
// count on that and do not check first.
std::vector<std::string> TextLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string Octal(unsigned mode) {
    char text[8];
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // character device's 020660 becomes "0660". Four digits and the terminator fit the buffer.
    std::snprintf(text, sizeof text, "%04o", mode & 07777);
    return text;
}

struct Group {
    std::string name;
    // Users who have this as their primary group are usually not listed here.
    std::vector<std::string> members;
};

// The group of gid as the system's /etc/group names it, with its listed members.
std::optional<Group> FindGroup(const std::string& root, unsigned gid) {
    for (const std::string& line : TextLines(root + "/etc/group")) {
        std::vector<std::string> fields;
        std::stringstream in(line);
        for (std::string field; std::getline(in, field, ':');) {
            fields.push_back(field);
        }
        // A line reads name:password:gid:members, so "dialout:x:20:op1,op2" matches gid 20 and
        // gives dialout with op1 and op2.
        if (fields.size() >= 3 && fields[2] == std::to_string(gid)) {
            Group group{fields[0], {}};
            // A group without members ends in a colon, after which getline yields no further
            // field; such a line has three fields, and fields[3] would be out of range.
            std::stringstream members(fields.size() > 3 ? fields[3] : "");
            for (std::string m; std::getline(members, m, ',');) {
                group.members.push_back(m);
            }
            return group;
        }
    }
    // The gid may come from elsewhere than /etc/group; CheckAccess then shows its number.
    return std::nullopt;
}

bool Running(const std::vector<SystemProcess>& processes, const std::string& name) {
    return std::any_of(processes.begin(), processes.end(),
                       [&](const SystemProcess& p) { return p.name == name; });
}

// The udev rules of the system, line by line, comments left out.
std::vector<std::string> UdevRules(const std::string& root) {
    std::vector<std::string> rules;
    // Where /lib is a link to /usr/lib the same rules are read twice, which does not matter, as
    // the list is only searched for a match.
    for (const char* dir :
         {"/etc/udev/rules.d", "/run/udev/rules.d", "/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
        for (const std::string& file : DirectoryEntries(root + dir)) {
            // The length is tested first, because size() - 6 would wrap around for a shorter name.
            if (file.size() < 6 || file.compare(file.size() - 6, 6, ".rules") != 0) {
                continue;
            }
            for (const std::string& line : TextLines(root + dir + "/" + file)) {
                const size_t start = line.find_first_not_of(" \t");
                if (start != std::string::npos && line[start] != '#') {
                    rules.push_back(line);
                }
            }
        }
    }
    return rules;
}

// ModemManager leaves a device alone when udev gives it ID_MM_DEVICE_IGNORE: in udev's database
// for the device, or by a rule for every device or for the adapter's vendor.
bool KeptFromModemManager(const std::string& root, const std::string& tty, const std::string& vid,
                          const std::vector<std::string>& rules) {
    // The device's number, such as 188:0, which also names its entry in udev's database: c188:0.
    // It is empty when sysfs does not know the tty, and then no line below may count.
    const std::string number = ReadFirstLine(root + "/sys/class/tty/" + tty + "/dev");
    for (const std::string& line : TextLines(root + "/run/udev/data/c" + number)) {
        if (!number.empty() && line == "E:ID_MM_DEVICE_IGNORE=1") {
            return true;
        }
    }
    // Rules are searched as text, not evaluated. For vendor 0403, a rule that names "0403" or has
    // no idVendor counts, one that names only "10c4" does not. The rule that CheckPort suggests
    // matches too, so the finding goes away once it is added.
    return std::any_of(rules.begin(), rules.end(), [&](const std::string& rule) {
        return rule.find("ID_MM_DEVICE_IGNORE}=\"1\"") != std::string::npos &&
               (rule.find("idVendor") == std::string::npos ||
                rule.find("\"" + vid + "\"") != std::string::npos);
    });
}

// A station's bay lock on key: the process that holds it, from the system's table of locks.
std::optional<std::string> LockHolder(const std::string& root, const std::string& lockFile) {
    struct stat info {};
    // Without a lock file nobody can be holding the lock. The path already includes the system's
    // root, through lockFolder.
    if (stat(lockFile.c_str(), &info) != 0) {
        return std::nullopt;
    }
    char id[64];
    // The form in which /proc/locks names a file: device numbers in hex with at least two digits,
    // the inode in decimal. Major 8, minor 2 and inode 1311 give 08:02:1311.
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1311 0 EOF"; a waiter's line has "->" after the number.
    for (const std::string& line : TextLines(root + "/proc/locks")) {
        std::stringstream in(line);
        std::string number, kind, advisory, mode, pid, file;
        in >> number >> kind >> advisory >> mode >> pid >> file;
        // On a waiter's line the arrow lands in kind and shifts the rest, so a process still
        // waiting for the lock is not taken for its holder.
        if (kind == "FLOCK" && file == id) {
            return pid;
        }
    }
    return std::nullopt;
}

// Whether the user may read and write a file of that owner, group and mode.
bool MayReadWrite(const LinuxUser& user, const struct stat& info) {
    // Root is not bound by the mode bits.
    if (user.uid == 0) {
        return true;
    }
    // As in the kernel, just one class counts: the owner's bits for the owner, else the group's
    // for a member, else the others'. With mode 0660 and group 20, a user in group 20 gets 6 and
    // may; one outside gets 0 and may not. An owner under mode 0460 gets 4 and is refused,
    // whatever the group may do.
    unsigned bits = info.st_mode & 07;
    if (info.st_uid == user.uid) {
        bits = (info.st_mode >> 6) & 07;
    } else if (std::find(user.gids.begin(), user.gids.end(), info.st_gid) != user.gids.end()) {
        bits = (info.st_mode >> 3) & 07;
    }
    return (bits & 06) == 06;
}

// Adds at most one finding, with the remedy that fits the cause: a group without the rights, a
// login older than the membership, or a user outside the group.
void CheckAccess(const LinuxSystem& system, const std::string& subject, const std::string& device,
                 const struct stat& info, std::vector<Finding>& findings) {
    if (MayReadWrite(system.user, info)) {
        return;
    }
    const std::optional<Group> group = FindGroup(system.root, info.st_gid);
    const std::string groupName = group ? group->name : std::to_string(info.st_gid);
    const std::string owner =
        "(" + device + ": group " + groupName + ", mode " + Octal(info.st_mode) + ")";
    // Both bits are needed. With mode 0600, say, joining the group would not help, so the device's
    // group and mode have to change first.
    if ((info.st_mode & 060) != 060) {
        // Its group may not use it either: udev is to give it the serial ports' group.
        const std::string tty = device.substr(device.rfind('/') + 1);
        findings.push_back({subject, "its group may not read and write it " + owner + ".",
                            AddRule("KERNEL==\"" + tty + "\", GROUP=\"dialout\", MODE=\"0660\"") +
                                ", and " + system.user.name + " in group dialout"});
    } else if (group &&
               std::count(group->members.begin(), group->members.end(), system.user.name) > 0) {
        // A process keeps the groups it was given at login, so a membership added since then shows
        // in /etc/group but not in user.gids.
        findings.push_back({subject,
                            system.user.name + " is in group " + groupName +
                                " but this login is older than that " + owner + ".",
                            "log out and in again (or run newgrp " + groupName + ")"});
    } else {
        // The -a matters: usermod -G alone would replace the user's other supplementary groups.
        findings.push_back(
            {subject,
             system.user.name + " may not open it: not in group " + groupName + " " + owner + ".",
             "sudo usermod -aG " + groupName + " " + system.user.name +
                 ", then log out and in again"});
    }
}

// Gathered once per run and shared by the checks of all ports, which saves going through every
// process and rule file again for each.
struct ProcessTable {
    std::vector<SystemProcess> processes;
    std::vector<std::string> rules;
    bool modemManager = false;
};

// port is the name the user knows and heads the findings; device is what it resolves to, without
// the system's root. Both may be the same.
void CheckPort(const LinuxSystem& system, const ProcessTable& table, const std::string& port,
               const std::string& device, DoctorReport& report) {
    std::vector<Finding>& findings = report.findings;
    struct stat info {};
    // Everything below needs the device's node, so a port without one gets this single finding.
    if (stat((system.root + device).c_str(), &info) != 0) {
        findings.push_back({port, "there is no such device.",
                            "plug the adapter in; zorvane-cli ports lists the serial ports"});
        return;
    }
    const std::string tty = device.substr(device.rfind('/') + 1);
    const std::optional<UsbIdentity> usb =
        ReadUsbIdentityFromSysfs(system.root + device, system.root + "/sys");
    const std::string driverPath =
        ResolvePath(system.root + "/sys/class/tty/" + tty + "/device/driver");
    // The driver is the last part of the link's target. An unresolved link gives an empty path:
    // rfind returns npos, adding 1 wraps to 0, and the name stays empty, shown as unknown.
    const std::string driver = driverPath.substr(driverPath.rfind('/') + 1);
    report.notes.push_back(port + ": " + (device == port ? "" : device + ", ") +
                           (usb ? "USB " + usb->vid + ":" + usb->pid + ", " : "") + "driver " +
                           (driver.empty() ? "unknown" : driver));

    CheckAccess(system, port, device, info, findings);

    if (table.modemManager && usb &&
        !KeptFromModemManager(system.root, tty, usb->vid, table.rules)) {
        findings.push_back(
            {port,
             "ModemManager is running and may probe the adapter (AT commands on the line) when it "
             "is plugged.",
             AddRule("SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"" + usb->vid +
                     "\", ATTRS{idProduct}==\"" + usb->pid + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"") +
                 " (or, with no modem on this PC: sudo systemctl disable --now ModemManager)"});
    }

    const std::string latency =
        ReadFirstLine(system.root + "/sys/bus/usb-serial/devices/" + tty + "/latency_timer");
    // Drivers without such a timer have no file, hence the test for empty. A value of 16 is
    // reported, 1 is not, and text that is no number reads as 0 and passes.
    if (!latency.empty() && std::atoi(latency.c_str()) > 1) {
        findings.push_back(
            {port,
             "the adapter's latency timer is " + latency +
                 " ms, not 1 (up to that much more per block; zorvane-cli asks the driver for "
                 "1 ms while it writes, which a driver may refuse).",
             AddRule("ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
                     "ATTR{latency_timer}=\"1\"")});
    }

    // A station holds the locks of the port's name and of its device for its whole run.
    std::optional<std::string> station;
    // The name given and the device may have different lock files, for a by-id link and its tty,
    // for instance. The first lock found is enough to name the station.
    for (const std::string& key : {PosixPortKey(port, "/"), PosixPortKey(device, "/")}) {
        if (!station) {
            station = LockHolder(system.root, system.lockFolder + "/" + LockFileName(key));
        }
    }
    if (station) {
        findings.push_back({port, "a station (process " + *station + ") holds this bay.",
                            "stop that station, or give it the other ports"});
    }
    for (const SystemProcess& p : ProcessesWithOpen(system.root, table.processes, device)) {
        // The station has been reported above, and the doctor itself is no obstacle. Without a
        // station the comparison is with an empty text, which no pid equals.
        if (p.pid != station.value_or("") && p.pid != system.selfPid) {
            findings.push_back({port, "process " + p.pid + " (" + p.name + ") has it open.",
                                "end that program (kill " + p.pid + ") or let it close the port"});
        }
    }
}

void CheckLockFolder(const LinuxSystem& system, std::vector<Finding>& findings) {
    struct stat info {};
    const std::string& folder = system.lockFolder;
    // Something of that name that is not a folder counts as missing too.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        findings.push_back({"this PC", "the stations' lock folder " + folder + " is missing.",
                            "sudo mkdir -m 1777 " + folder +
                                " (or set ZORVANE_LOCK_DIR to a folder every station may write)"});
    } else if (!MayReadWrite(system.user, info) || (info.st_mode & 0111) == 0) {
        // Lock files are created inside, which takes the right to enter as well as to write: mode
        // 0666 passes MayReadWrite but has no execute bit. The suggested 1777 lets everyone create
        // files, while its sticky bit keeps users from removing each other's.
        findings.push_back({"this PC",
                            "the stations' lock folder " + folder + " is not writable for " +
                                system.user.name + " (mode " + Octal(info.st_mode) + ").",
                            "sudo chmod 1777 " + folder +
                                " (or set ZORVANE_LOCK_DIR to a folder every station may write)"});
    }
}

}  // namespace

LinuxSystem ThisLinuxSystem() {
    LinuxSystem system;
    const char* root = std::getenv("ZORVANE_DOCTOR_ROOT");
    // The real system has an empty root, so that root + "/etc/group" is a plain path. A root of
    // "/" means the same and is made empty too, which selfPid below relies on.
    system.root = root != nullptr && std::string(root) != "/" ? root : "";
    system.user.uid = getuid();
    // Added by hand, because getgroups need not include the primary group.
    system.user.gids.push_back(getgid());
    // With size 0 it only returns the count. On failure that is -1, the vector stays empty and the
    // primary group alone remains.
    const int n = getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0 && getgroups(n, groups.data()) == n) {
        system.user.gids.insert(system.user.gids.end(), groups.begin(), groups.end());
    }
    const struct passwd* pw = getpwuid(getuid());
    // A uid without a passwd entry, as is common in containers, is shown by its number.
    system.user.name = pw != nullptr ? pw->pw_name : std::to_string(getuid());
    system.lockFolder = LockFolderUnder(system.root);
    // Under another root the pids belong to that tree, where this process's number could hide an
    // unrelated one.
    system.selfPid = system.root.empty() ? std::to_string(getpid()) : "";
    return system;
}

DoctorReport DiagnoseLinux(const LinuxSystem& system, const std::vector<std::string>& ports) {
    DoctorReport report;
    ProcessTable table;
    table.processes = ListProcesses(system.root);
    table.rules = UdevRules(system.root);
    table.modemManager = Running(table.processes, "ModemManager");

    // Every port once, by the first name that leads to it (a by-id link before its tty).
    std::vector<std::pair<std::string, std::string>> checked;
    std::set<std::string> devices;
    if (ports.empty()) {
        for (const SerialDevice& d : ListSerialPortsUnder(system.root)) {
            const std::string device = ResolvePathUnder(system.root, d.name);
            // The insertion fails for a device already seen: when a by-id link and /dev/ttyUSB0
            // both lead to /dev/ttyUSB0, the second name is passed over.
            if (!device.empty() && devices.insert(device).second) {
                checked.emplace_back(d.name, device);
            }
        }
        if (checked.empty()) {
            report.findings.push_back({"this PC", "it shows no serial port.",
                                       "plug the adapter in, then run zorvane-cli doctor again"});
        }
    }
    for (const std::string& port : ports) {
        if (IsNetworkPortName(port)) {
            report.notes.push_back(port + ": a network port, not checked here");
            continue;
        }
        const std::string device = ResolvePathUnder(system.root, port);
        // A name that leads nowhere is kept as its own device, so that CheckPort reports it as
        // missing instead of it being dropped.
        checked.emplace_back(port, device.empty() ? port : device);
    }
    for (const auto& [port, device] : checked) {
        CheckPort(system, table, port, device, report);
    }

    // Asked for the whole PC and even with no port found, since an adapter that brltty has taken
    // may not show up as a port.
    if (Running(table.processes, "brltty")) {
        report.findings.push_back(
            {"this PC",
             "brltty (for Braille displays) is running; it takes some USB-serial adapters "
             "(CH340, CP210x) as they are plugged.",
             "with no Braille display on this PC: sudo systemctl mask --now brltty.service "
             "brltty-udev.service (or sudo apt-get remove brltty), then plug the adapter again"});
    }
    CheckLockFolder(system, report.findings);
    return report;
}

DoctorReport DiagnoseThisHost(const std::vector<std::string>& ports) {
    return DiagnoseLinux(ThisLinuxSystem(), ports);
}

}  // namespace zorvane
