#include <windows.h>

#include "text/environment.h"
#include "text/utf8_win32.h"

namespace zorvane {

std::optional<std::string> TakeEnvironmentVariable(const std::string& name) {
    const std::wstring wideName = Utf8ToUtf16(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;  // not set (an empty value reads as 1: its terminator)
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(length < size ? length : 0);
    // CreateProcess hands children this block: the variable is gone from theirs.
    SetEnvironmentVariableW(wideName.c_str(), nullptr);
    return Utf16ToUtf8(value);
}

}  // namespace zorvane
