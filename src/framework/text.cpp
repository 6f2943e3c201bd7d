/*
 * Implements the formatting and raw buffer access of CString, and the conversions between wide
 * text and UTF-8.
 */
#include "framework/text.h"

#include <windows.h>

#include <cwchar>
#include <vector>

#include "framework/invalid_arg.h"
#include "text/utf8_win32.h"

namespace {

// vswprintf cannot tell a short buffer from a bad format; past this size it is the format.
constexpr size_t FORMAT_LIMIT = size_t{1} << 20;

}  // namespace

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    try {
        // FormatV can throw, and va_end must run on that path too.
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CString::FormatV(const wchar_t* format, va_list args) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list attempt;
        // Each attempt uses up its argument list, so a retry needs a fresh copy. A text of 300
        // characters fails with 256 and fits after one doubling, to 512.
        va_copy(attempt, args);
        const int written = std::vswprintf(buffer.data(), buffer.size(), format, attempt);
        va_end(attempt);
        if (written >= 0 && static_cast<size_t>(written) < buffer.size()) {
            m_text.assign(buffer.data(), static_cast<size_t>(written));
            return;
        }
        if (buffer.size() >= FORMAT_LIMIT) {
            ThrowInvalidArgException();
        }
        buffer.resize(buffer.size() * 2);
    }
}

wchar_t* CString::GetBufferSetLength(int length) {
    if (length < 0) {
        ThrowInvalidArgException();
    }
    m_text.resize(static_cast<size_t>(length));
    return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
    // Here c_str() guarantees a null to stop at, even if the writer filled the whole buffer. A
    // newLength beyond the current size changes nothing.
    if (newLength < 0) {
        m_text.resize(std::wcslen(m_text.c_str()));
    } else if (static_cast<size_t>(newLength) <= m_text.size()) {
        m_text.resize(static_cast<size_t>(newLength));
    }
}

std::string WideToUtf8(const wchar_t* text) {
    return text ? Utf16ToUtf8(text) : std::string();
}

CString Utf8ToWide(const std::string& text) {
    return CString(Utf8ToUtf16(std::string_view(text)));
}
