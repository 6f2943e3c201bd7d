// A handle with FILE_APPEND_DATA and no FILE_WRITE_DATA can only add at the end: Windows puts every
// WriteFile there in one step, so concurrent appenders each land one complete line. Wine instead
// finds the end and then writes, two steps another process can come between; a mutex named after
// the file's identity therefore also orders the appenders of one machine.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "records/append_only_file.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

// Longest wait for another appender of this machine; past it the system's append alone holds.
constexpr DWORD APPEND_WAIT_MS = 10000;

class Win32AppendOnlyFile final : public AppendOnlyFile {
  public:
    Win32AppendOnlyFile(HANDLE file, HANDLE mutex) : file_(file), mutex_(mutex) {}
    ~Win32AppendOnlyFile() override {
        if (mutex_ != nullptr) {
            CloseHandle(mutex_);
        }
        CloseHandle(file_);
    }

    bool Append(std::string_view text, uint32_t& systemError) override {
        systemError = 0;
        // A record is a few hundred bytes; anything past one call's count would count as short.
        const auto size =
            static_cast<DWORD>(std::min<size_t>(text.size(), std::numeric_limits<DWORD>::max()));
        const DWORD wait =
            mutex_ != nullptr ? WaitForSingleObject(mutex_, APPEND_WAIT_MS) : WAIT_FAILED;
        DWORD written = 0;
        const BOOL ok = WriteFile(file_, text.data(), size, &written, nullptr);
        if (!ok) {
            systemError = GetLastError();
        }
        // An abandoned mutex is ours too: its holder ended, and its record was whole or absent.
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
            ReleaseMutex(mutex_);
        }
        return ok && written == text.size();
    }

  private:
    HANDLE file_;
    HANDLE mutex_;  // null when none could be made
};

// The file's identity (volume and file index), the same whatever path or link led to it.
HANDLE AppendMutex(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file, &info)) {
        return nullptr;
    }
    wchar_t name[80];
    std::swprintf(name, sizeof name / sizeof name[0], L"Global\\zorvane-report-%08lx-%08lx%08lx",
                  info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    return CreateMutexW(nullptr, FALSE, name);
}

}  // namespace

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::Open(const std::string& path,
                                                     uint32_t& systemError) {
    std::wstring wide;
    if (!Utf8ToUtf16(path, wide)) {
        systemError = ERROR_INVALID_NAME;
        return nullptr;
    }
    const HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        systemError = GetLastError();
        return nullptr;
    }
    systemError = 0;
    return std::make_unique<Win32AppendOnlyFile>(file, AppendMutex(file));
}

}  // namespace zorvane
