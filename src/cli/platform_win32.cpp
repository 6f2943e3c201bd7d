#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cwctype>

#include "cli/platform.h"
#include "cli/system_error.h"
#include "framework/system_text_win32.h"
#include "text/utf8_win32.h"

namespace zorvane::cli {

namespace {

// The number of a name of the form COMn, or 0 for any other name.
unsigned ComNumber(const std::wstring& name) {
    if (name.size() < 4 || _wcsnicmp(name.c_str(), L"COM", 3) != 0) {
        return 0;
    }
    unsigned number = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (!std::iswdigit(name[i]) || number > 100000) {
            return 0;
        }
        number = number * 10 + static_cast<unsigned>(name[i] - L'0');
    }
    return number;
}

// Every MS-DOS device name the system knows, as QueryDosDeviceW lists them.
std::vector<std::wstring> DosDeviceNames() {
    std::vector<wchar_t> buffer(16384);
    // The list has no size query: grow the buffer until it fits.
    while (QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())) == 0) {
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= (1u << 24)) {
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
    std::vector<std::wstring> names;
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1) {
        names.emplace_back(p);
    }
    return names;
}

}  // namespace

std::vector<SerialDevice> ListSerialPorts() {
    std::vector<std::pair<unsigned, SerialDevice>> ports;
    for (const std::wstring& name : DosDeviceNames()) {
        const unsigned number = ComNumber(name);
        if (number == 0) {
            continue;
        }
        wchar_t target[1024] = L"";
        const DWORD length = QueryDosDeviceW(name.c_str(), target, ARRAYSIZE(target));
        // The first of the target's strings, e.g. \Device\Serial0.
        const std::string detail = length ? Utf16ToUtf8(target) : std::string();
        ports.push_back({number, {"COM" + std::to_string(number), detail}});
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SerialDevice> devices;
    for (auto& port : ports) {
        devices.push_back(std::move(port.second));
    }
    return devices;
}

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

std::string ExplainPortFailure(const std::string& port, const PortOpenFailure& failure) {
    switch (failure.error) {
        case PortError::NotFound:
            return DescribeMissingPort(port);
        case PortError::Busy:  // Windows reports a port held elsewhere as access denied
            return port + " is busy: another program holds it open, or access to it was denied.";
        case PortError::AccessDenied:
            return "Access to " + port + " was denied.";
        case PortError::Other:
        case PortError::None:
            break;
    }
    return "Cannot open " + port + ": " + SystemErrorMessage(failure.systemCode) + ".";
}

namespace {

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it has blanks
// or quotes, backslashes doubled only where a quote follows them.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

class Win32Child final : public ChildProcess {
  public:
    Win32Child(HANDLE process, HANDLE output) : process_(process), output_(output) {}
    ~Win32Child() override {
        CloseHandle(output_);
        Wait();
    }

    bool Read(std::string& chunk) override {
        char buffer[4096];
        DWORD count = 0;
        // A pipe can deliver an empty write as a read of 0 bytes; only a failure (the broken
        // pipe once every writer has gone) is the end.
        while (ReadFile(output_, buffer, sizeof buffer, &count, nullptr)) {
            if (count > 0) {
                chunk.assign(buffer, count);
                return true;
            }
        }
        return false;
    }

    int Wait() override {
        if (process_ != nullptr) {
            WaitForSingleObject(process_, INFINITE);
            DWORD code = 0;
            GetExitCodeProcess(process_, &code);
            code_ = static_cast<int>(code);
            CloseHandle(process_);
            process_ = nullptr;
        }
        return code_;
    }

  private:
    HANDLE process_;
    HANDLE output_;
    int code_ = -1;
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string>& args) {
    std::wstring self(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
        if (length == 0) {
            return nullptr;
        }
        if (length < self.size()) {
            self.resize(length);
            break;
        }
        self.resize(self.size() * 2);
    }
    std::wstring commandLine;
    AppendQuoted(commandLine, self);
    for (const std::string& arg : args) {
        commandLine += L' ';
        AppendQuoted(commandLine, Utf8ToUtf16(std::string_view(arg)));
    }

    // Only the write end is inherited; the read end stays here.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        return nullptr;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(self.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
    CloseHandle(writeEnd);  // the child holds its own copy; the pipe ends when the child does
    if (!started) {
        CloseHandle(readEnd);
        return nullptr;
    }
    CloseHandle(process.hThread);
    return std::make_unique<Win32Child>(process.hProcess, readEnd);
}

}  // namespace zorvane::cli
