/*
 * Turns the system's text into UTF-8 and strips blanks and full stops from its end;
 * SystemErrorText has already removed the line break behind them.
 */
#include <windows.h>

#include "text/system_error.h"
#include "text/system_text_win32.h"
#include "text/utf8_win32.h"

namespace zorvane {

std::string SystemErrorMessage(uint32_t code) {
    std::string message = Utf16ToUtf8(SystemErrorText(code));
    while (!message.empty() && (message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace zorvane
