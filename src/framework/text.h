#pragma once
// The framework's wide string class, and the conversions to and from the UTF-8 that the portable
// code speaks.

#include <cstdarg>
#include <string>

class CString {
  public:
    CString() = default;
    CString(const wchar_t* text) : m_text(text != nullptr ? text : L"") {}  // NOLINT: implicit
    CString(std::wstring text) : m_text(std::move(text)) {}                 // NOLINT: implicit

    // Like the framework's string, it reads as a plain wide C string wherever one is wanted.
    operator const wchar_t*() const { return m_text.c_str(); }  // NOLINT: implicit

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    const std::wstring& GetString() const { return m_text; }

    // printf-style formatting with the C library's rules (%ls for a wide string). Throws
    // CInvalidArgException for a format the C library refuses.
    void Format(const wchar_t* format, ...);
    void FormatV(const wchar_t* format, va_list args);

    // Makes the text exactly length characters long (plus a terminating null) and returns the
    // buffer to write them into; a negative length throws CInvalidArgException.
    wchar_t* GetBufferSetLength(int length);
    // Ends writing into the buffer: the text is cut at newLength, or at the first null for -1.
    void ReleaseBuffer(int newLength = -1);

    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const wchar_t* b) {
        return a.m_text == (b != nullptr ? b : L"");
    }

  private:
    std::wstring m_text;
};

std::string WideToUtf8(const wchar_t* text);
CString Utf8ToWide(const std::string& text);
