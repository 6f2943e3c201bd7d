#include "cli/trace.h"

#include "cli/hex.h"
#include "text/file_stream.h"
#include "text/system_error.h"

namespace zorvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

// Passes every call through to the real port and records it afterwards, so the trace costs
// only formatting time between calls, never time inside one.
class TracingPort final : public SerialPort {
  public:
    TracingPort(std::unique_ptr<SerialPort> port, WireTrace& trace)
        : port_(std::move(port)), trace_(trace) {}

    void PurgeInput() override {
        const auto t0 = Clock::now();
        port_->PurgeInput();
        trace_.Line(t0, Clock::now() - t0, "purge");
    }

    bool WritePort(const uint8_t* bytes, size_t length) override {
        const auto t0 = Clock::now();
        const bool ok = port_->WritePort(bytes, length);
        const auto took = Clock::now() - t0;
        std::string text = "write ";
        text.append(std::to_string(length)).append(ok ? " ok " : " short ");
        text.append(HexBytes(bytes, length));
        trace_.Line(t0, took, text);
        return ok;
    }

    bool ReadPort(uint8_t* buffer, size_t capacity, size_t& count) override {
        // The reply cannot come before the frame has crossed the line, so writing the trace out
        // now costs the write no time; after the read it would delay the next frame.
        trace_.Flush();
        const auto t0 = Clock::now();
        const bool ok = port_->ReadPort(buffer, capacity, count);
        const auto took = Clock::now() - t0;
        std::string text = "read ";
        if (!ok) {
            text.append("failed");
        } else {
            text.append(std::to_string(count));
            if (count > 0) {
                text.append(" ").append(HexBytes(buffer, count));
            }
        }
        trace_.Line(t0, took, text);
        return ok;
    }

    void ClosePort() override {
        const auto t0 = Clock::now();
        port_->ClosePort();
        trace_.Line(t0, Clock::now() - t0, "close");
        trace_.Flush();
    }

    PortSetup Setup() const override { return port_->Setup(); }
    uint32_t LastError() const override { return port_->LastError(); }

  private:
    std::unique_ptr<SerialPort> port_;
    WireTrace& trace_;
};

}  // namespace

std::unique_ptr<WireTrace> WireTrace::Create(const std::string& path) {
    FILE* file = OpenFileStream(path, "w");
    return file ? std::unique_ptr<WireTrace>(new WireTrace(file)) : nullptr;
}

WireTrace::~WireTrace() {
    std::fclose(file_);
}

std::unique_ptr<SerialPort> WireTrace::OpenPort(const std::string& name, uint32_t readTimeoutMs,
                                                PortOpenFailure* failure, const Opener& open) {
    const auto t0 = Clock::now();
    std::unique_ptr<SerialPort> port = open(name, readTimeoutMs, failure);
    const auto took = Clock::now() - t0;
    if (!port) {
        std::string text = "open " + name + " failed";
        if (failure) {
            text += " error=" + std::to_string(failure->systemCode);
            if (!failure->detail.empty()) {
                text += " (" + failure->detail + ")";
            }
        }
        Line(t0, took, text);
        return nullptr;
    }
    const PortSetup setup = port->Setup();
    std::string text = "open " + name;
    if (!setup.lineSettings) {
        text += " line=set-by-server";  // a raw TCP port: the device server's own settings
    } else if (setup.refused.empty()) {
        text += " baud=" + std::to_string(BAUD_RATE) + " data=8 stop=1 parity=kept flow=kept";
    }
    // A refused setting leaves the port working with whatever it then has: name the call instead
    // of claiming settings that may not hold.
    for (const RefusedSetting& refused : setup.refused) {
        text += " " + refused.call + " failed error=" + std::to_string(refused.systemCode) + " (" +
                (refused.reason.empty() ? SystemErrorMessage(refused.systemCode) : refused.reason) +
                ")";
    }
    text += " interval=" + std::to_string(READ_INTERVAL_TIMEOUT_MS) +
            "ms total=" + std::to_string(readTimeoutMs) + "ms";
    if (!setup.notes.empty()) {
        text += " " + setup.notes;
    }
    Line(t0, took, text);
    return std::make_unique<TracingPort>(std::move(port), *this);
}

void WireTrace::Line(Clock::time_point at, Clock::duration took, const std::string& text) {
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    std::fprintf(file_, "%lld %s took=%lldus\n",
                 static_cast<long long>(duration_cast<microseconds>(at - start_).count()),
                 text.c_str(), static_cast<long long>(duration_cast<microseconds>(took).count()));
}

void WireTrace::Flush() {
    std::fflush(file_);
}

}  // namespace zorvane::cli
