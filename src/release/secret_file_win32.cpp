/*
 * Creates a file under an access list naming the current user alone and writes a secret into it.
 * The user's SID is read from the process token, put into an SDDL string and turned into a
 * security descriptor, which is handed over at creation, so the file never exists with inherited
 * rights. A failure after creation closes and deletes the file.
 */
#include <windows.h>

#include <sddl.h>

#include <memory>

#include "release/secret_file.h"
#include "text/system_error.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

// Both conversion functions used here return memory that has to be released with LocalFree, not
// delete.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

// "D:P(A;;FA;;;S-1-5-...)": a protected DACL (nothing inherited) that grants the current user
// alone; empty when the user cannot be found.
std::wstring OwnerOnlySddl() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD size = 0;
    // This first call is expected to fail; it is made for the buffer size it leaves in size.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<BYTE[]> user(new BYTE[size ? size : 1]);
    const bool got = GetTokenInformation(token, TokenUser, user.get(), size, &size) != 0;
    // The token can be closed before the SID is used, because User.Sid points into the user
    // buffer, which has to outlive the conversion below.
    CloseHandle(token);
    wchar_t* sid = nullptr;
    if (!got ||
        !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &sid)) {
        return {};
    }
    const std::unique_ptr<wchar_t, LocalFreer> owned(sid);
    return L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
}

}  // namespace

bool WriteSecretFile(const std::string& path, const std::string& content, std::string& error) {
    std::wstring wide;
    if (!Utf8ToUtf16(path, wide)) {
        error = path + ": the name is not valid UTF-8";
        return false;
    }
    const std::wstring sddl = OwnerOnlySddl();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                            sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = path + ": the current user's access rights cannot be made: " +
                SystemErrorMessage(GetLastError());
        return false;
    }
    const std::unique_ptr<void, LocalFreer> ownedDescriptor(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // CREATE_NEW: an existing key is never overwritten.
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = path + ": " +
                (code == ERROR_FILE_EXISTS
                     ? std::string("a file of that name is already there; it is left as it is")
                     : SystemErrorMessage(code));
        return false;
    }
    DWORD written = 0;
    DWORD code = 0;
    if (!WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
        code = GetLastError();
    } else if (written != content.size()) {
        code = ERROR_WRITE_FAULT;
    } else if (!FlushFileBuffers(file)) {
        code = GetLastError();
    }
    // The handle must be closed before DeleteFileW, as it was opened without delete sharing. The
    // error was read earlier because CloseHandle may change it.
    CloseHandle(file);
    if (code != 0) {
        DeleteFileW(wide.c_str());  // half a key is no key
        error = path + ": " + SystemErrorMessage(code);
        return false;
    }
    return true;
}

}  // namespace zorvane
