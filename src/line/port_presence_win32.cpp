#include <windows.h>

#include "line/port_presence.h"
#include "link/net_address.h"
#include "text/utf8_win32.h"

namespace zorvane {

bool PortPresent(const std::string& port) {
    if (IsNetworkPortName(port)) {
        return true;
    }
    std::wstring name;
    if (!Utf8ToUtf16(port, name)) {
        return false;
    }
    // "\\.\COM12" and "COM12" name the same device.
    if (name.rfind(L"\\\\.\\", 0) == 0) {
        name.erase(0, 4);
    }
    // The device's name in the system's namespace, as the port listing reads it: present while
    // the driver (or Wine's dosdevices link) provides it, and nothing is opened to ask.
    wchar_t target[512];
    return QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]) != 0;
}

}  // namespace zorvane
