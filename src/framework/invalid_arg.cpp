/*
 * Throws the invalid-argument error and takes its text from the system.
 */
#include "framework/invalid_arg.h"

#include "text/system_text_win32.h"

std::wstring CInvalidArgException::GetErrorMessage() const {
    return SystemErrorText(ERROR_INVALID_PARAMETER);
}

void ThrowInvalidArgException() {
    throw CInvalidArgException();
}
