// CFile over a Win32 file handle: opened without sharing, so no other program can open the file
// meanwhile, and an open by another program makes ours fail.
#include <windows.h>

#include <string>

#include "framework/file.h"
#include "text/utf8_win32.h"

// Folds the many system codes into the portable causes, which in turn select the message text. A
// file held open elsewhere, for instance, gives ERROR_SHARING_VIOLATION and so sharingViolation.
// Codes not listed become genericException.
CFileException::Cause CFileException::OsErrorToCause(int64_t osError) {
    switch (osError) {
        case NO_ERROR:
            return none;
        case ERROR_FILE_NOT_FOUND:
            return fileNotFound;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return badPath;
        case ERROR_TOO_MANY_OPEN_FILES:
            return tooManyOpenFiles;
        case ERROR_ACCESS_DENIED:  // also a folder opened as a file
        case ERROR_WRITE_PROTECT:
        case ERROR_NETWORK_ACCESS_DENIED:
            return accessDenied;
        case ERROR_INVALID_HANDLE:
        case ERROR_BAD_FORMAT:
        case ERROR_BAD_DEV_TYPE:
            return invalidFile;
        case ERROR_CURRENT_DIRECTORY:
            return removeCurrentDir;
        case ERROR_CANNOT_MAKE:
            return directoryFull;
        case ERROR_SEEK:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_READ_FAULT:
            return badSeek;
        case ERROR_NOT_READY:
        case ERROR_CRC:
        case ERROR_WRITE_FAULT:
        case ERROR_GEN_FAILURE:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_OPERATION_ABORTED:
            return hardIO;
        case ERROR_SHARING_VIOLATION:
        case ERROR_SHARING_BUFFER_EXCEEDED:
            return sharingViolation;
        case ERROR_LOCK_VIOLATION:
        case ERROR_DRIVE_LOCKED:
        case ERROR_LOCK_FAILED:
            return lockViolation;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
            return diskFull;
        case ERROR_HANDLE_EOF:
            return endOfFile;
        default:
            return genericException;
    }
}

namespace {

// MAX_PATH: a path this long, as given or in full, is refused before the system sees it.
constexpr size_t PATH_LIMIT = 260;

// Keeps the raw system code beside the derived cause. Callers pass GetLastError() directly as the
// argument, so that no other system call can overwrite the code first.
[[noreturn]] void Throw(DWORD error, const std::string& name) {
    throw CFileException(CFileException::OsErrorToCause(error), error, name);
}

// The full form of a path, or the error that refuses it as a path.
DWORD FullPath(const std::wstring& path, std::wstring& full) {
    // With no buffer the call returns the size needed including the terminating null; on success
    // the second call returns the length without it. For "a.bin" in C:\d that is 11, then 10.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return GetLastError();
    }
    full.resize(needed);
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // A result not below needed means the buffer no longer suffices, as can happen when the
    // current directory changes between the two calls.
    if (length == 0 || length >= needed) {
        return length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    }
    // Drops the terminating null, which would otherwise count as a character of the path.
    full.resize(length);
    // 259 characters pass and 260 are refused, since the limit includes the terminating null.
    return full.size() >= PATH_LIMIT ? ERROR_FILENAME_EXCED_RANGE : NO_ERROR;
}

HANDLE AsHandle(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

CFile::CFile(const std::string& path, unsigned /*flags*/) {
    std::wstring wide;
    // Text that cannot be converted from UTF-8 is reported like an empty path, as an invalid name,
    // which maps to badPath.
    if (path.empty() || !Utf8ToUtf16(path, wide)) {
        Throw(ERROR_INVALID_NAME, path);
    }
    if (wide.size() >= PATH_LIMIT) {
        Throw(ERROR_FILENAME_EXCED_RANGE, path);
    }
    std::wstring full;
    // Done before the open, so a relative path that grows too long in its full form is refused
    // without touching the file.
    if (const DWORD error = FullPath(wide, full); error != NO_ERROR) {
        Throw(error, path);
    }
    // The share mode of 0 is what keeps other opens out while this handle lives. OPEN_EXISTING
    // never creates a file: a missing one fails here and is reported as fileNotFound.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Throw(GetLastError(), path);
    }
    m_handle = reinterpret_cast<intptr_t>(handle);
    m_path = Utf16ToUtf8(full);
}

CFile::~CFile() {
    // After Close the handle is INVALID_HANDLE_VALUE, so it is not closed a second time. A failure
    // here is ignored, as a destructor should not throw; call Close to learn of it.
    if (AsHandle(m_handle) != INVALID_HANDLE_VALUE) {
        CloseHandle(AsHandle(m_handle));
    }
}

unsigned CFile::Read(void* buffer, unsigned count) {
    DWORD read = 0;
    // Reaching the end of the file is not an error: the call succeeds with a smaller count, or 0
    // when nothing is left.
    if (!ReadFile(AsHandle(m_handle), buffer, count, &read, nullptr)) {
        Throw(GetLastError(), m_path);
    }
    return read;
}

void CFile::Close() {
    HANDLE handle = AsHandle(m_handle);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    // Cleared before closing, so that even when the close fails and throws, the destructor does
    // not try the same handle again.
    m_handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
    if (!CloseHandle(handle)) {
        Throw(GetLastError(), std::string());
    }
}
