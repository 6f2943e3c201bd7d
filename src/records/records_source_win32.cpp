// Opened with every sharing mode, so that a station appending to the file (and one that starts
// meanwhile) goes on as if no one read it.
#include <windows.h>

#include <algorithm>
#include <limits>

#include "records/records_source.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

class Win32RecordsSource final : public RecordsSource {
  public:
    Win32RecordsSource(HANDLE file, bool owned) : file_(file), owned_(owned) {}
    ~Win32RecordsSource() override {
        // The process's standard input handle is borrowed, so only a handle from CreateFileW is
        // closed here.
        if (owned_) {
            CloseHandle(file_);
        }
    }

    int64_t Read(char* buffer, size_t size, uint32_t& systemError) override {
        // ReadFile takes a 32-bit count, so a larger request is cut to 4294967295 bytes. The
        // caller then gets a short read, which Read's contract allows.
        const auto count =
            static_cast<DWORD>(std::min<size_t>(size, std::numeric_limits<DWORD>::max()));
        DWORD got = 0;
        systemError = 0;
        if (!ReadFile(file_, buffer, count, &got, nullptr)) {
            const DWORD error = GetLastError();
            // ReadFile fails with ERROR_BROKEN_PIPE once the other end of a pipe is closed. That
            // becomes the ordinary end, 0, with systemError still 0; other errors give -1.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) {
                return 0;  // a pipe whose writer is done
            }
            systemError = error;
            return -1;
        }
        return got;
    }

  private:
    HANDLE file_;
    bool owned_;
};

}  // namespace

std::unique_ptr<RecordsSource> RecordsSource::Open(const std::string& path, uint32_t& systemError) {
    std::wstring wide;
    if (!Utf8ToUtf16(path, wide)) {
        // The path has not reached the system at this point, so GetLastError would have nothing to
        // say about it and the code is set here.
        systemError = ERROR_INVALID_NAME;
        return nullptr;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with null.
    if (file == INVALID_HANDLE_VALUE) {
        systemError = GetLastError();
        return nullptr;
    }
    systemError = 0;
    return std::make_unique<Win32RecordsSource>(file, true);
}

std::unique_ptr<RecordsSource> RecordsSource::StandardInput() {
    return std::make_unique<Win32RecordsSource>(GetStdHandle(STD_INPUT_HANDLE), false);
}

}  // namespace zorvane
