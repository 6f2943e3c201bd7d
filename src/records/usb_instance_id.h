#pragma once
// What a Windows device instance id says of a USB-serial adapter. Kept apart from the SetupAPI
// calls so that it is tested on every platform.
//
//   USB\VID_0403&PID_6001\A50285BI            the USB device, its own serial number
//   USB\VID_2341&PID_0043\5&2C3A1B7&0&2       no serial number: Windows made up the last part
//   USB\VID_2341&PID_8036&MI_00\6&1F3A&0&0000 one interface (function) of a composite device
//   FTDIBUS\VID_0403+PID_6001+A50285BIA\0000  FTDI's driver: the serial number and a channel letter

#include <optional>
#include <string_view>

#include "records/write_record.h"

namespace zorvane {

// The vendor and product ids (lower case) and the serial number that id names; location stays
// empty. nullopt for an id of anything but a USB device or an FTDI channel (ACPI\PNP0501\1).
std::optional<UsbIdentity> ParseUsbInstanceId(std::string_view id);

// Whether id is a USB device itself (USB\VID_...&PID_...\...), the node that has a serial number
// and a place on the bus, and not a function or a driver's child beneath it.
bool IsUsbDeviceInstanceId(std::string_view id);

}  // namespace zorvane
