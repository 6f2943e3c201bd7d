#include <windows.h>

#include "records/host_name.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

std::wstring ComputerName(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    GetComputerNameExW(format, nullptr, &size);  // asks for the size, with the terminator
    if (size == 0) {
        return {};
    }
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(format, name.data(), &size)) {
        return {};
    }
    name.resize(size);
    return name;
}

}  // namespace

// The DNS host name, as gethostname gives it on POSIX; the NetBIOS name where there is none.
std::string HostName() {
    std::wstring name = ComputerName(ComputerNameDnsHostname);
    if (name.empty()) {
        name = ComputerName(ComputerNameNetBIOS);
    }
    return Utf16ToUtf8(name);
}

}  // namespace zorvane
