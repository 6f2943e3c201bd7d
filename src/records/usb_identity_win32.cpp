// The USB adapter behind a COM port, from the device tree through SetupAPI: the Ports class's
// device whose "PortName" is the port, its instance id, and the USB device at or above it.
#include <initguid.h>  // defines the class and property keys below, in this file only

#include <windows.h>

#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <memory>

#include "link/net_address.h"
#include "records/usb_identity.h"
#include "records/usb_instance_id.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

struct DeviceInfoSetCloser {
    void operator()(void* set) const { SetupDiDestroyDeviceInfoList(set); }
};
using DeviceInfoSet = std::unique_ptr<void, DeviceInfoSetCloser>;

// The "PortName" value of a port's device key: COM3.
std::wstring PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& info) {
    const HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) {
        return {};
    }
    wchar_t name[256] = L"";
    DWORD type = 0;
    DWORD size = sizeof name - sizeof(wchar_t);  // room for a terminator the value may lack
    const LONG result =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    name[size / sizeof(wchar_t)] = L'\0';
    return name;
}

// The device node of the present port named name (COM3), or 0.
DEVINST FindPort(const std::wstring& name) {
    const HDEVINFO ports =
        SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (ports == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const DeviceInfoSet set(ports);
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set.get(), i, &info); ++i) {
        if (_wcsicmp(PortNameOf(set.get(), info).c_str(), name.c_str()) == 0) {
            return info.DevInst;
        }
    }
    return 0;
}

std::string InstanceId(DEVINST node) {
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = L"";
    if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
        return {};
    }
    return Utf16ToUtf8(id);
}

// Where the USB device is plugged: its first location path
// (PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)), or else its location text
// (Port_#0002.Hub_#0001).
std::string Location(DEVINST node) {
    wchar_t text[1024] = L"";
    DEVPROPTYPE type = 0;
    ULONG size = sizeof text - 2 * sizeof(wchar_t);  // the list's two terminators always fit
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type,
                                 reinterpret_cast<BYTE*>(text), &size, 0) == CR_SUCCESS &&
        type == DEVPROP_TYPE_STRING_LIST && text[0] != L'\0') {
        return Utf16ToUtf8(text);
    }
    wchar_t information[512] = L"";
    ULONG length = sizeof information - sizeof(wchar_t);
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_INFORMATION, nullptr, information,
                                          &length, 0) == CR_SUCCESS) {
        return Utf16ToUtf8(information);
    }
    return {};
}

// A USB-serial port is the USB device itself or a few levels beneath it (an interface of a
// composite device, a channel of FTDI's driver).
constexpr int MAX_LEVELS_TO_USB_DEVICE = 3;

}  // namespace

std::optional<UsbIdentity> ReadUsbIdentity(const std::string& port) {
    std::wstring name;
    if (IsNetworkPortName(port) || !Utf8ToUtf16(port, name)) {
        return std::nullopt;
    }
    if (name.rfind(L"\\\\.\\", 0) == 0) {
        name.erase(0, 4);
    }
    DEVINST node = name.empty() ? 0 : FindPort(name);  // a device without a name matches none
    if (node == 0) {
        return std::nullopt;
    }
    // What the port's own id says, for a driver whose parent is not found.
    std::optional<UsbIdentity> identity = ParseUsbInstanceId(InstanceId(node));
    if (!identity) {
        return std::nullopt;
    }
    for (int level = 0; level < MAX_LEVELS_TO_USB_DEVICE; ++level) {
        const std::string id = InstanceId(node);
        if (IsUsbDeviceInstanceId(id)) {
            identity = ParseUsbInstanceId(id);
            identity->location = Location(node);
            break;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            break;
        }
        node = parent;
    }
    return identity;
}

}  // namespace zorvane
