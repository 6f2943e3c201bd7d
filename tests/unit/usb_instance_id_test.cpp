// What a Windows device instance id says of a USB-serial adapter (natively and under Wine).
#include <gtest/gtest.h>

#include "records/usb_instance_id.h"

using namespace zorvane;

TEST(UsbInstanceId, Parsed) {
    const struct Case {
        const char* id;
        std::optional<UsbIdentity> identity;  // location is never in the id
        bool usbDevice;
    } cases[] = {
        {R"(USB\VID_0403&PID_6001\A50285BI)", UsbIdentity{"0403", "6001", "A50285BI", ""}, true},
        {R"(usb\vid_10C4&pid_EA60\0001)", UsbIdentity{"10c4", "ea60", "0001", ""}, true},
        // No serial number of its own: the instance part is the one Windows made up.
        {R"(USB\VID_1A86&PID_7523\5&2C3A1B7&0&2)", UsbIdentity{"1a86", "7523", std::nullopt, ""},
         true},
        // One function of a composite device: ids, but the device is its parent.
        {R"(USB\VID_2341&PID_8036&MI_00\6&1F3A2B&0&0000)",
         UsbIdentity{"2341", "8036", std::nullopt, ""}, false},
        // FTDI's driver: the channel letter after the adapter's serial number.
        {R"(FTDIBUS\VID_0403+PID_6001+A50285BIA\0000)", UsbIdentity{"0403", "6001", "A50285BI", ""},
         false},
        {R"(FTDIBUS\VID_0403+PID_6010+FT4XYZ12B\0000)", UsbIdentity{"0403", "6010", "FT4XYZ12", ""},
         false},
        {R"(FTDIBUS\VID_0403+PID_6001+6&1A2B3C&0&2A\0000)",
         UsbIdentity{"0403", "6001", std::nullopt, ""}, false},
        // Not a USB adapter, or not an id at all.
        {R"(ACPI\PNP0501\1)", std::nullopt, false},
        {R"(USB\ROOT_HUB30\4&1B2C3D&0&0)", std::nullopt, false},
        {R"(USB\VID_04G3&PID_6001\A50285BI)", std::nullopt, false},
        {R"(USB\VID_0403&PID_60011\A50285BI)", std::nullopt, false},
        {R"(USBX\VID_0403&PID_6001\A50285BI)", std::nullopt, false},
        {R"(USB\VID_0403&PID_6001)", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::optional<UsbIdentity> identity = ParseUsbInstanceId(c.id);
        ASSERT_EQ(identity.has_value(), c.identity.has_value());
        if (identity) {
            EXPECT_EQ(identity->vid, c.identity->vid);
            EXPECT_EQ(identity->pid, c.identity->pid);
            EXPECT_EQ(identity->serial, c.identity->serial);
            EXPECT_EQ(identity->location, "");
        }
        EXPECT_EQ(IsUsbDeviceInstanceId(c.id), c.usbDevice);
    }
}
