// A named pipe, a console or a COM port opens as a handle of another type than a disk file's.
#include <windows.h>

#include <algorithm>

#include "text/small_file.h"
#include "text/utf8_win32.h"

namespace zorvane {

SmallFileRead ReadRegularFile(const std::string& path, size_t maxBytes, std::string& text,
                              uint32_t& systemError) {
    std::wstring widePath;
    if (!Utf8ToUtf16(path, widePath)) {
        systemError = ERROR_INVALID_NAME;
        return SmallFileRead::Failed;
    }
    const HANDLE file = CreateFileW(widePath.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        systemError = GetLastError();
        return SmallFileRead::Failed;
    }
    SmallFileRead result = SmallFileRead::Read;
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        result = SmallFileRead::NotRegular;
    } else if (!GetFileSizeEx(file, &size)) {
        systemError = GetLastError();
        result = SmallFileRead::Failed;
    } else if (static_cast<uint64_t>(size.QuadPart) > maxBytes) {
        result = SmallFileRead::TooLarge;
    }
    text.clear();
    char buffer[65536];
    while (result == SmallFileRead::Read) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            systemError = GetLastError();
            result = SmallFileRead::Failed;
        } else if (got == 0) {
            break;
        } else if (text.size() + got > maxBytes) {
            result = SmallFileRead::TooLarge;  // it grew since it was looked at
        } else {
            text.append(buffer, got);
        }
    }
    CloseHandle(file);
    if (result != SmallFileRead::Read) {
        text.clear();
    }
    return result;
}

}  // namespace zorvane
