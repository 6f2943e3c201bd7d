// SerialPort over a Win32 communications device: exclusive, synchronous, 38400 8N1 with parity,
// flow control and write timeouts kept.
#include <windows.h>

#include <string>
#include <utility>

#include "text/utf8_win32.h"
#include "link/port.h"
#include "link/port_win32_settings.h"

namespace zorvane {

namespace {

PortError ErrorKind(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return PortError::NotFound;
        case ERROR_ACCESS_DENIED:  // what Windows reports for a COM port that another program holds
        case ERROR_SHARING_VIOLATION:
            return PortError::Busy;
        default:
            return PortError::Other;
    }
}

std::unique_ptr<SerialPort> Fail(PortOpenFailure* failure, DWORD error) {
    if (failure) {
        failure->error = ErrorKind(error);
        failure->systemCode = error;
    }
    return nullptr;
}

// The device-namespace form, \\.\COM12; COM ports above 9 open only this way. A name that is
// not valid UTF-8 names no port.
bool DeviceName(const std::string& name, std::wstring& device) {
    if (!Utf8ToUtf16(name, device)) {
        return false;
    }
    device.insert(0, L"\\\\.\\");
    return true;
}

void Refused(PortSetup& setup, const char* call) {
    setup.refused.push_back({call, GetLastError()});
}

// Speed, data bits and stop bits; every other part of the configuration goes back as read. A
// configuration larger than COMMCONFIG cannot be read whole, so the DCB alone is changed then.
// False only when the port reports no configuration at all; a refused setting is only noted.
bool ConfigureLine(HANDLE port, PortSetup& setup) {
    COMMCONFIG config{};
    DWORD size = sizeof config;
    if (GetCommConfig(port, &config, &size)) {
        ApplyLineSettings(config.dcb);
        if (!SetCommConfig(port, &config, config.dwSize)) {
            Refused(setup, "SetCommConfig");
        }
        return true;
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {
        return false;
    }
    ApplyLineSettings(dcb);
    if (!SetCommState(port, &dcb)) {
        Refused(setup, "SetCommState");
    }
    return true;
}

void ConfigureTimeouts(HANDLE port, uint32_t readTimeoutMs, PortSetup& setup) {
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(port, &timeouts)) {
        Refused(setup, "GetCommTimeouts");
        timeouts = COMMTIMEOUTS{};  // no write timeouts rather than whatever a failed call left
    }
    ApplyReadTimeouts(timeouts, readTimeoutMs);
    if (!SetCommTimeouts(port, &timeouts)) {
        Refused(setup, "SetCommTimeouts");
    }
}

class Win32Port final : public SerialPort {
  public:
    Win32Port(HANDLE handle, PortSetup setup) : handle_(handle), setup_(std::move(setup)) {}
    ~Win32Port() override { ClosePort(); }

    void PurgeInput() override { PurgeComm(handle_, PURGE_RXCLEAR); }

    bool WritePort(const uint8_t* bytes, size_t length) override {
        if (length > MAXDWORD) {
            return false;
        }
        // A failed call may leave the count untouched: then it reads as nothing written.
        DWORD written = 0;
        const bool ok = WriteFile(handle_, bytes, static_cast<DWORD>(length), &written, nullptr);
        lastError_ = ok ? 0 : GetLastError();  // 0: the write timeouts ran out first
        return written == length;
    }

    bool ReadPort(uint8_t* buffer, size_t capacity, size_t& count) override {
        DWORD received = 0;
        const DWORD asked = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
        const bool ok = ReadFile(handle_, buffer, asked, &received, nullptr) != FALSE;
        if (!ok) {
            lastError_ = GetLastError();
        }
        count = ok ? received : 0;
        return ok;
    }

    void ClosePort() override {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

    PortSetup Setup() const override { return setup_; }
    uint32_t LastError() const override { return lastError_; }

  private:
    HANDLE handle_;
    PortSetup setup_;
    DWORD lastError_ = 0;
};

}  // namespace

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, uint32_t readTimeoutMs,
                                           PortOpenFailure* failure) {
    std::wstring device;
    if (!DeviceName(name, device)) {
        return Fail(failure, GetLastError());
    }
    HANDLE port = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        return Fail(failure, GetLastError());
    }
    PortSetup setup;
    if (!ConfigureLine(port, setup)) {
        const DWORD error = GetLastError();
        CloseHandle(port);
        return Fail(failure, error);
    }
    ConfigureTimeouts(port, readTimeoutMs, setup);
    return std::make_unique<Win32Port>(port, std::move(setup));
}

}  // namespace zorvane
