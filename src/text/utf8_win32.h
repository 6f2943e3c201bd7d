#pragma once
// UTF-8, the portable code's text, to and from UTF-16, what Win32 takes: in one place.

#include <windows.h>

#include <string>
#include <string_view>

// With strict, invalid UTF-8 gives false (a file or device name must name exactly what was
// asked); otherwise such bytes become U+FFFD.
inline bool Utf8ToUtf16(std::string_view text, std::wstring& wide, bool strict = true) {
    wide.clear();
    if (text.empty()) {
        return true;
    }
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, flags, text.data(), size, wide.data(), length);
    return true;
}

inline std::wstring Utf8ToUtf16(std::string_view text) {
    std::wstring wide;
    Utf8ToUtf16(text, wide, false);
    return wide;
}

inline std::string Utf16ToUtf8(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}
