#pragma once
// The framework's invalid-argument error, raised for example by CString for a negative length.

#include <exception>
#include <string>

class CInvalidArgException : public std::exception {
  public:
    // The system's own text for an invalid parameter, without a trailing line break.
    std::wstring GetErrorMessage() const;
    const char* what() const noexcept override { return "invalid argument"; }
};

[[noreturn]] void ThrowInvalidArgException();
