#include "text/console.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "text/utf8_win32.h"

namespace zorvane {

// The C runtime's argv is in the ANSI code page and loses what it cannot show; the wide command
// line has every character.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
        args.push_back(Utf16ToUtf8(wide[i]));
    }
    LocalFree(wide);
    return args;
}

bool IsTerminal(FILE* stream) {
    // _isatty is also true for NUL; only a console takes a console mode.
    DWORD mode = 0;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void SetBinaryOutput(FILE* stream) {
    fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace zorvane
