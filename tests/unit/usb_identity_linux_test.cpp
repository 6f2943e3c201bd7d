// The USB adapter behind a tty, read from a small sysfs tree made as the kernel lays one out.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include "records/usb_identity_sysfs.h"
#include "support/test_files.h"

using namespace zorvane;
namespace fs = std::filesystem;

namespace {

class UsbIdentitySysfs : public TempDirTest {
  protected:
    void File(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    // /sys/class/tty/NAME leads to the tty's node in the device tree, and its device link to
    // the device that drives it, both as relative links like the kernel's.
    void Tty(const std::string& name, const std::string& deviceDir) {
        const fs::path node = sys_ / "devices" / deviceDir / "tty" / name;
        fs::create_directories(node);
        fs::create_directories(sys_ / "class/tty");
        fs::create_symlink(fs::relative(node, sys_ / "class/tty"), sys_ / "class/tty" / name);
        fs::create_symlink(fs::relative(sys_ / "devices" / deviceDir, node), node / "device");
        File(dev_ / name, "");  // the device file, as far as resolving the port's name goes
    }

    // A USB device at path below /sys/devices with its vendor and product (and serial number,
    // when it has one), and its first interface.
    void UsbDevice(const std::string& path, const std::string& vendor, const std::string& product,
                   const std::string& serial = "") {
        const fs::path device = sys_ / "devices" / path;
        File(device / "idVendor", vendor + "\n");
        File(device / "idProduct", product + "\n");
        if (!serial.empty()) {
            File(device / "serial", serial + "\n");
        }
        File(device / (fs::path(path).filename().string() + ":1.0") / "bInterfaceNumber", "00\n");
    }

    void SetUp() override {
        TempDirTest::SetUp();
        sys_ = dir_ / "sys";
        dev_ = dir_ / "dev";
        const std::string hub = "pci0000:00/0000:00:14.0/usb1/1-1";

        // An FTDI adapter with a serial number: usb-serial puts a port device beneath the
        // interface, and the tty beneath that (ttyUSB0/tty/ttyUSB0).
        const std::string ftdi = hub + "/1-1.2";
        UsbDevice(ftdi, "0403", "6001", "A50285BI");
        Tty("ttyUSB0", ftdi + "/1-1.2:1.0/ttyUSB0");
        fs::create_directories(dev_ / "serial/by-id");
        fs::create_symlink("../../ttyUSB0", dev_ / "serial/by-id/usb-FTDI_FT232R_A50285BI-if00");

        // A CDC-ACM device without a serial number: the interface is the tty's device.
        const std::string acm = hub + "/1-1.3";
        UsbDevice(acm, "2341", "8036");
        Tty("ttyACM0", acm + "/1-1.3:1.0");
        fs::create_directories(dev_ / "serial/by-path");
        fs::create_symlink("../../ttyACM0", dev_ / "serial/by-path/pci-0000:00:14.0-usb-0:3:1.0");

        // Built-in UARTs: a platform device and a PnP one, no USB anywhere above.
        Tty("ttyS0", "platform/serial8250");
        Tty("ttyS1", "pnp0/00:04");
        // A virtual console: a class entry without a device.
        fs::create_directories(sys_ / "devices/virtual/tty/tty1");
        fs::create_symlink("../../devices/virtual/tty/tty1", sys_ / "class/tty/tty1");
        File(dev_ / "tty1", "");
    }

    fs::path sys_, dev_;
};

}  // namespace

TEST_F(UsbIdentitySysfs, AdaptersAndOtherPorts) {
    const struct Case {
        std::string port;
        std::optional<UsbIdentity> identity;
    } cases[] = {
        {"ttyUSB0", UsbIdentity{"0403", "6001", "A50285BI", "1-1.2"}},
        {"serial/by-id/usb-FTDI_FT232R_A50285BI-if00",
         UsbIdentity{"0403", "6001", "A50285BI", "1-1.2"}},
        {"ttyACM0", UsbIdentity{"2341", "8036", std::nullopt, "1-1.3"}},
        {"serial/by-path/pci-0000:00:14.0-usb-0:3:1.0",
         UsbIdentity{"2341", "8036", std::nullopt, "1-1.3"}},
        {"ttyS0", std::nullopt},
        {"ttyS1", std::nullopt},
        {"tty1", std::nullopt},
        {"ttyUSB9", std::nullopt},  // not there
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        const std::optional<UsbIdentity> identity =
            ReadUsbIdentityFromSysfs((dev_ / c.port).string(), sys_.string());
        ASSERT_EQ(identity.has_value(), c.identity.has_value());
        if (identity) {
            EXPECT_EQ(identity->vid, c.identity->vid);
            EXPECT_EQ(identity->pid, c.identity->pid);
            EXPECT_EQ(identity->serial, c.identity->serial);
            EXPECT_EQ(identity->location, c.identity->location);
        }
    }
}

// Names that never reach the device tree, against this machine's own sysfs as well.
TEST_F(UsbIdentitySysfs, PseudoTerminalsAndNetworkPorts) {
    int controller = -1, device = -1;
    char name[256] = "";
    ASSERT_EQ(openpty(&controller, &device, name, nullptr, nullptr), 0);
    for (const std::string& root : {sys_.string(), std::string("/sys")}) {
        SCOPED_TRACE(root);
        EXPECT_FALSE(ReadUsbIdentityFromSysfs(name, root));
        EXPECT_FALSE(ReadUsbIdentityFromSysfs("rfc2217://127.0.0.1:4000", root));
        EXPECT_FALSE(ReadUsbIdentityFromSysfs("socket://localhost:4001", root));
    }
    close(device);
    close(controller);
}
