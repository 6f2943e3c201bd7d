#include <windows.h>

#include "doctor/doctor.h"
#include "doctor/doctor_registry.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

class Win32Registry final : public RegistryReader {
  public:
    Win32Registry(HKEY hive, std::string base) : hive_(hive), base_(std::move(base)) {}

    std::vector<std::string> SubKeys(const std::string& key) const override {
        std::vector<std::string> names;
        const HKEY k = Open(key);
        if (k == nullptr) {
            return names;
        }
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = ARRAYSIZE(name);
            if (RegEnumKeyExW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            names.push_back(Utf16ToUtf8(std::wstring(name, length)));
        }
        RegCloseKey(k);
        return names;
    }

    std::vector<std::pair<std::string, std::string>> Strings(
        const std::string& key) const override {
        std::vector<std::pair<std::string, std::string>> values;
        const HKEY k = Open(key);
        if (k == nullptr) {
            return values;
        }
        wchar_t name[16384];
        std::vector<BYTE> data(65536);
        for (DWORD i = 0;; ++i) {
            DWORD nameLength = ARRAYSIZE(name);
            DWORD type = 0;
            DWORD size = static_cast<DWORD>(data.size() - sizeof(wchar_t));
            const LONG result =
                RegEnumValueW(k, i, name, &nameLength, nullptr, &type, data.data(), &size);
            if (result == ERROR_MORE_DATA) {
                continue;  // a value too large to be a port's name or a description
            }
            if (result != ERROR_SUCCESS) {
                break;
            }
            if (type != REG_SZ && type != REG_EXPAND_SZ) {
                continue;
            }
            std::wstring text(reinterpret_cast<const wchar_t*>(data.data()),
                              size / sizeof(wchar_t));
            while (!text.empty() && text.back() == L'\0') {
                text.pop_back();
            }
            values.emplace_back(Utf16ToUtf8(std::wstring(name, nameLength)), Utf16ToUtf8(text));
        }
        RegCloseKey(k);
        return values;
    }

    std::optional<uint32_t> Dword(const std::string& key, const std::string& name) const override {
        DWORD value = 0;
        DWORD size = sizeof value;
        const std::wstring path = Utf8ToUtf16(Path(key));
        if (RegGetValueW(hive_, path.c_str(), Utf8ToUtf16(name).c_str(), RRF_RT_REG_DWORD, nullptr,
                         &value, &size) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        return value;
    }

  private:
    std::string Path(const std::string& key) const {
        return base_.empty() ? key : base_ + "\\" + key;
    }
    HKEY Open(const std::string& key) const {
        HKEY k = nullptr;
        return RegOpenKeyExW(hive_, Utf8ToUtf16(Path(key)).c_str(), 0, KEY_READ, &k) ==
                       ERROR_SUCCESS
                   ? k
                   : nullptr;
    }

    HKEY hive_;
    std::string base_;
};

// Opened alone, as a write opens it: refused when another program has it.
ComOpen OpenAlone(const std::string& port) {
    const std::wstring path = L"\\\\.\\" + Utf8ToUtf16(port);
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return ComOpen::Opened;
    }
    switch (GetLastError()) {
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return ComOpen::InUse;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ComOpen::Missing;
        default:
            return ComOpen::Failed;
    }
}

}  // namespace

std::unique_ptr<RegistryReader> OpenRegistry(const std::string& testBase) {
    return std::make_unique<Win32Registry>(
        testBase.empty() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, testBase);
}

DoctorReport DiagnoseThisHost(const std::vector<std::string>& ports) {
    return DiagnoseComPorts(*OpenRegistry(), OpenAlone, ports);
}

}  // namespace zorvane
