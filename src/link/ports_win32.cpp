#include "link/ports.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "text/utf8_win32.h"

namespace zorvane {

namespace {

// The number of a name of the form COMn, or 0 for any other name.
unsigned ComNumber(const std::wstring& name) {
    if (name.size() < 4 || _wcsnicmp(name.c_str(), L"COM", 3) != 0) {
        return 0;
    }
    unsigned number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::iswdigit(name[i]) || number > 100000) {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(name[i] - L'0');
    }
    return number;
}

// Every MS-DOS device name the system knows, as QueryDosDeviceW lists them.
std::vector<std::wstring> DosDeviceNames() {
    std::vector<wchar_t> buffer(16384);
    // The list has no size query: grow the buffer until it fits.
    while (QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())) == 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= (1u << 24)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    std::vector<std::wstring> names;
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1) {
        names.emplace_back(p);
    }
    return names;
}

}  // namespace

std::vector<SerialDevice> ListSerialPorts() {
    std::vector<std::pair<unsigned, SerialDevice>> ports;
    for (const std::wstring& name : DosDeviceNames()) {
        const unsigned number = ComNumber(name);
        if (number == 0) {
            continue;
        }
        wchar_t target[1024] = L"";
        const DWORD length = QueryDosDeviceW(name.c_str(), target, ARRAYSIZE(target));
        // The first of the target's strings, e.g. \Device\Serial0.
        const std::string detail = length ? Utf16ToUtf8(target) : std::string();
        ports.push_back({number, {"COM" + std::to_string(number), detail}});
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SerialDevice> devices;
    for (auto& port : ports) {
        devices.push_back(std::move(port.second));
    }
    return devices;
}

}  // namespace zorvane
