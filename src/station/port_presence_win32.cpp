#include <windows.h>

#include "station/port_presence.h"
#include "link/net_address.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

bool RunningOnWine() {
    static const bool wine =
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Wine keeps a COM port that is a link in its dosdevices folder out of the DOS device namespace,
// so there the port is asked for by an open without any access to it: Wine then only resolves
// the link. Never on Windows, where even such an open reaches the driver, which may raise the
// modem lines and reset a board.
bool WineDevicePresent(const std::wstring& name) {
    const std::wstring path = L"\\\\.\\" + name;
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
    }
    CloseHandle(handle);
    return true;
}

}  // namespace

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
    if (QueryDosDeviceW(name.c_str(), target, sizeof target / sizeof target[0]) != 0) {
        return true;
    }
    return RunningOnWine() && WineDevicePresent(name);
}

}  // namespace zorvane
