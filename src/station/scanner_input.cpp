#include "station/scanner_input.h"

#include <chrono>
#include <cstdint>
#include <utility>

#include "link/port.h"
#include "station/port_presence.h"
#include "station/stop_requests.h"
#include "station/unit_labels.h"
#include "text/system_error.h"

namespace zorvane {

namespace {

// How long one read waits for the scanner: the bound on how late a stop request ends the reader.
constexpr uint32_t READ_TIMEOUT_MS = 200;
// How often an absent scanner's port is looked for, as the bays' ports are.
constexpr std::chrono::milliseconds LOOK_INTERVAL{250};

}  // namespace

ScannerInput::ScannerInput(std::string port) : port_(std::move(port)) {
    reader_ = std::thread([this] { Read(); });
}

ScannerInput::~ScannerInput() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    reader_.join();
}

int ScannerInput::StopRequests() {
    return StopRequestCount();
}

bool ScannerInput::TakeLines(std::vector<std::string>& lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& line : lines_) {
        lines.push_back(std::move(line));
    }
    lines_.clear();
    return true;
}

std::optional<ScannerNews> ScannerInput::TakeScannerNews() {
    std::lock_guard<std::mutex> lock(mutex_);
    ScannerNews news{port_, connected_, std::move(said_)};
    said_.clear();
    return news;
}

bool ScannerInput::Pause() {
    std::unique_lock<std::mutex> lock(mutex_);
    return !wake_.wait_for(lock, LOOK_INTERVAL, [this] { return ending_; });
}

void ScannerInput::Say(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    said_.push_back(std::move(text));
}

void ScannerInput::SetConnected(bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = connected;
}

void ScannerInput::Read() {
    const std::string name = "Scanner " + port_;
    bool opened = false;  // once opened, the next open is the scanner coming back
    std::string told;     // why it is not open, as last said: each reason is said once
    const auto tell = [&](const std::string& text) {
        if (text != told) {
            told = text;
            Say(text);
        }
    };
    const std::string unplugged = name + " unplugged: waiting for it.";
    ScannedLines scanned("\r\n");
    for (;;) {
        PortOpenFailure failure;
        std::unique_ptr<SerialPort> port;
        // Looked for without opening it first, as the bays' ports are.
        if (PortPresent(port_)) {
            port = OpenSerialPort(port_, READ_TIMEOUT_MS, &failure);
        } else {
            failure.error = PortError::NotFound;
        }
        if (!port) {
            if (failure.error == PortError::NotFound) {
                tell(opened ? unplugged : name + " is not there: waiting for it.");
            } else {
                // There but not to be opened (held by another program, no access): tried again,
                // since whatever holds it may let it go.
                tell(name + " cannot be opened (" + SystemErrorMessage(failure.systemCode) +
                     "): trying again.");
            }
            if (!Pause()) {
                return;
            }
            continue;
        }
        Say(name + (opened ? " back." : " open: labels are read from it."));
        opened = true;
        told.clear();
        SetConnected(true);
        uint8_t buffer[256];
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (ending_) {
                    port->ClosePort();
                    return;
                }
            }
            size_t count = 0;
            const bool ok = port->ReadPort(buffer, sizeof buffer, count);
            std::vector<std::string> whole;
            std::string line;
            for (size_t i = 0; i < count; ++i) {
                if (scanned.Add(static_cast<char>(buffer[i]), line) && !line.empty()) {
                    whole.push_back(std::move(line));
                }
            }
            if (!whole.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                for (std::string& text : whole) {
                    lines_.push_back(std::move(text));
                }
            }
            // Some drivers go on answering reads of a device that has gone with nothing.
            if (!ok || (count == 0 && !PortPresent(port_))) {
                break;
            }
        }
        port->ClosePort();
        scanned.Drop();  // a label cut short by the unplug never joins the next one
        SetConnected(false);
        tell(unplugged);
    }
}

}  // namespace zorvane
