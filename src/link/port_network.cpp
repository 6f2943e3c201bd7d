// SerialPort over a TCP connection to a serial device server.
#include "link/port_network.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "link/deadline.h"
#include "link/frame.h"
#include "link/telnet.h"
#include "text/system_error.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;

// Reads drained by one PurgeInput at most, so that a peer that floods the line cannot hold it.
constexpr int PURGE_DRAIN_LIMIT = 64;

std::string Where(const NetAddress& address) {
    const bool ipv6 = address.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + address.host + "]" : address.host) + " port " +
           std::to_string(address.port);
}

std::unique_ptr<SerialPort> Fail(PortOpenFailure* failure, PortError error, uint32_t systemCode,
                                 std::string detail) {
    if (failure) {
        *failure = {error, systemCode, std::move(detail)};
    }
    return nullptr;
}

// The RFC 2217 command's name, as the trace shows a setting the server did not take.
const char* CommandName(uint8_t command) {
    switch (command) {
        case telnet::SET_BAUDRATE:
            return "SET-BAUDRATE";
        case telnet::SET_DATASIZE:
            return "SET-DATASIZE";
        case telnet::SET_STOPSIZE:
            return "SET-STOPSIZE";
        default:
            return "COM-PORT-OPTION";
    }
}

struct LineSetting {
    uint8_t command;
    uint32_t value;
    size_t valueBytes;
};

constexpr LineSetting LINE_SETTINGS[] = {
    {telnet::SET_BAUDRATE, BAUD_RATE, 4},
    {telnet::SET_DATASIZE, 8, 1},
    {telnet::SET_STOPSIZE, 1, 1},
};

class NetworkPort final : public SerialPort {
  public:
    NetworkPort(std::unique_ptr<TcpSocket> socket, const NetAddress& address,
                uint32_t readTimeoutMs)
        : socket_(std::move(socket)),
          address_(address),
          telnet_(address.scheme == NetScheme::Rfc2217),
          readTimeoutMs_(readTimeoutMs) {
        // Room for the largest frame with every byte doubled: writes never allocate.
        client_.Output().reserve(2 * FRAME_BUFFER_SIZE + 64);
        setup_.lineSettings = telnet_;
        if (const uint32_t error = socket_->NoDelayError()) {
            setup_.refused.push_back({"TCP_NODELAY", error, {}});
        } else {
            setup_.notes = "nodelay=on";
        }
    }
    ~NetworkPort() override { ClosePort(); }

    // The COM-PORT-OPTION and the line settings, confirmed by the server before deadline.
    // Device data that arrives meanwhile is dropped: the first write purges it anyway.
    bool Negotiate(Clock::time_point deadline, PortOpenFailure* failure) {
        client_.Start();
        if (!Flush(deadline, failure)) {
            return false;
        }
        while (client_.ComPort() == ComPortOption::Asked) {
            if (!Await(deadline, "answer the COM-PORT-OPTION", failure)) {
                return false;
            }
        }
        if (client_.ComPort() != ComPortOption::Accepted) {
            Fail(failure, PortError::ServerRefused, 0,
                 "the server at " + Where(address_) + " refused the COM-PORT-OPTION (RFC 2217)");
            return false;
        }
        for (const LineSetting& s : LINE_SETTINGS) {
            client_.ComPortCommand(s.command, s.value, s.valueBytes);
        }
        if (!Flush(deadline, failure)) {
            return false;
        }
        for (const LineSetting& s : LINE_SETTINGS) {
            while (!client_.Confirmed(s.command)) {
                if (!Await(deadline, std::string("confirm ") + CommandName(s.command), failure)) {
                    return false;
                }
            }
            // The server answers with the value it now has: another one means it did not take
            // ours, and the line runs as the server has it, as with a device's refusal.
            const uint32_t confirmed = *client_.Confirmed(s.command);
            if (confirmed != s.value) {
                setup_.refused.push_back(
                    {CommandName(s.command), 0, "server answered " + std::to_string(confirmed)});
            }
        }
        return true;
    }

    void PurgeInput() override {
        pendingStart_ = pendingEnd_ = 0;
        // What already reached this machine goes through the decoder, so that no command is cut
        // in two; its data is dropped.
        for (int i = 0; i < PURGE_DRAIN_LIMIT && broken_ == SocketStatus::Ok; ++i) {
            const SocketStatus status = Pump(0);
            pendingStart_ = pendingEnd_ = 0;
            if (status == SocketStatus::TimedOut) {
                break;
            }
        }
        if (telnet_) {
            // Also what the server holds; its answer comes with a later read, so the write does
            // not wait a round trip here.
            client_.ComPortCommand(telnet::PURGE_DATA, telnet::PURGE_RECEIVE_BUFFER, 1);
            Send(client_.Output().data(), client_.Output().size());
        }
    }

    bool WritePort(const uint8_t* bytes, size_t length) override {
        bool ok;
        if (telnet_) {
            client_.Data(bytes, length);
            ok = Send(client_.Output().data(), client_.Output().size());
        } else {
            ok = Send(bytes, length);
        }
        // 10 bits a byte on the server's line.
        const auto onLine = std::chrono::microseconds(length * 10 * 1000000 / BAUD_RATE);
        lingerUntil_ = Clock::now() + onLine + std::chrono::milliseconds(NET_CLOSE_LINGER_MS);
        return ok;
    }

    bool ReadPort(uint8_t* buffer, size_t capacity, size_t& count) override {
        count = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
        for (;;) {
            const size_t take = std::min(capacity - count, pendingEnd_ - pendingStart_);
            if (take > 0) {
                std::memcpy(buffer + count, raw_ + pendingStart_, take);
                pendingStart_ += take;
                count += take;
            }
            if (count == capacity) {
                return true;
            }
            if (broken_ != SocketStatus::Ok) {
                return false;
            }
            // Before the first byte the total timeout rules; after it, more than the interval of
            // silence ends the read, as on a serial port. Telnet commands are not data: they
            // neither end the read nor count as bytes.
            uint32_t wait = MsUntil(deadline);
            if (wait == 0) {
                return true;
            }
            if (count > 0) {
                wait = std::min(wait, READ_INTERVAL_TIMEOUT_MS);
            }
            AcknowledgeIfOwed();
            const SocketStatus status = Pump(wait);
            if (status == SocketStatus::TimedOut && count > 0) {
                return true;
            }
        }
    }

    void ClosePort() override {
        if (closed_) {
            return;
        }
        closed_ = true;
        if (broken_ == SocketStatus::Ok && lingerUntil_ != Clock::time_point()) {
            std::this_thread::sleep_until(lingerUntil_);
            // In order, so that the server gets every byte and then the end, never a reset; what
            // it still sends is read and dropped meanwhile, since unread data turns a close into
            // a reset.
            socket_->Shutdown();
            const auto deadline = Clock::now() + std::chrono::milliseconds(NET_CLOSE_WAIT_MS);
            size_t count = 0;
            while (socket_->Receive(raw_, sizeof raw_, count, MsUntil(deadline)) ==
                   SocketStatus::Ok) {
            }
        }
        socket_->Close();
    }

    PortSetup Setup() const override { return setup_; }
    uint32_t LastError() const override { return lastError_; }

  private:
    // One receive that waits at most waitMs; decoded data lands in raw_[pendingStart_,
    // pendingEnd_), which must be empty. A closed or failed connection stays so for later calls.
    SocketStatus Pump(uint32_t waitMs) {
        size_t received = 0;
        const SocketStatus status = socket_->Receive(raw_, sizeof raw_, received, waitMs);
        if (status == SocketStatus::Closed || status == SocketStatus::Failed) {
            broken_ = status;
            lastError_ = status == SocketStatus::Failed ? socket_->LastError() : 0;
            return status;
        }
        if (status == SocketStatus::Ok) {
            pendingStart_ = 0;
            pendingEnd_ = telnet_ ? client_.Receive(raw_, received) : received;
            ackOwed_ = telnet_ && pendingEnd_ == 0;
            if (telnet_ && !client_.Output().empty()) {
                // The protocol's answers; a connection that cannot take them shows at the next
                // receive.
                Send(client_.Output().data(), client_.Output().size());
            }
        }
        return status;
    }

    // Only commands came last, such as the answer to a purge, and nothing went out since. A
    // server that sends with Nagle's algorithm holds its next segment (the controller's reply)
    // until they are acknowledged, and a system that delays its acknowledgements (40 to 200 ms)
    // would hold it that long: before waiting for more, a NOP carries the acknowledgement.
    void AcknowledgeIfOwed() {
        if (ackOwed_) {
            client_.Nop();
            Send(client_.Output().data(), client_.Output().size());
        }
    }

    // Sends within the read timeout; the telnet output is cleared whether or not it went out.
    bool Send(const uint8_t* bytes, size_t length) {
        ackOwed_ = false;
        const SocketStatus status = socket_->Send(bytes, length, readTimeoutMs_);
        client_.Output().clear();
        lastError_ = status == SocketStatus::Failed ? socket_->LastError() : 0;
        return status == SocketStatus::Ok;
    }

    // Sends the telnet output during the open.
    bool Flush(Clock::time_point deadline, PortOpenFailure* failure) {
        ackOwed_ = false;
        const SocketStatus status =
            socket_->Send(client_.Output().data(), client_.Output().size(), MsUntil(deadline));
        client_.Output().clear();
        if (status == SocketStatus::Ok) {
            return true;
        }
        if (status == SocketStatus::TimedOut) {
            Fail(failure, PortError::NoAnswer, 0,
                 "the server at " + Where(address_) + " took no data within " +
                     std::to_string(NET_OPEN_TIMEOUT_MS) + " ms");
        } else {
            const uint32_t error = socket_->LastError();
            Fail(failure, PortError::Other, error,
                 "the connection to " + Where(address_) + " failed: " + SystemErrorMessage(error));
        }
        return false;
    }

    // One receive during the open, for an answer the server owes.
    bool Await(Clock::time_point deadline, const std::string& what, PortOpenFailure* failure) {
        AcknowledgeIfOwed();
        const SocketStatus status = Pump(MsUntil(deadline));
        pendingStart_ = pendingEnd_ = 0;
        switch (status) {
            case SocketStatus::Ok:
                return true;
            case SocketStatus::TimedOut:
                Fail(failure, PortError::NoAnswer, 0,
                     "the server at " + Where(address_) + " did not " + what + " within " +
                         std::to_string(NET_OPEN_TIMEOUT_MS) + " ms");
                return false;
            case SocketStatus::Closed:
                Fail(failure, PortError::Other, 0,
                     "the server at " + Where(address_) + " closed the connection instead of " +
                         "answering (is the device in use?)");
                return false;
            case SocketStatus::Failed:
                break;
        }
        Fail(failure, PortError::Other, lastError_,
             "the connection to " + Where(address_) + " failed: " + SystemErrorMessage(lastError_));
        return false;
    }

    std::unique_ptr<TcpSocket> socket_;
    NetAddress address_;
    bool telnet_;
    uint32_t readTimeoutMs_;
    TelnetClient client_;
    PortSetup setup_;
    uint8_t raw_[4096];
    size_t pendingStart_ = 0, pendingEnd_ = 0;
    SocketStatus broken_ = SocketStatus::Ok;  // Closed or Failed once the connection is gone
    uint32_t lastError_ = 0;
    bool ackOwed_ = false;
    Clock::time_point lingerUntil_;  // none before the first write
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<SerialPort> StartNetworkPort(std::unique_ptr<TcpSocket> socket,
                                             const NetAddress& address, uint32_t readTimeoutMs,
                                             uint32_t openTimeoutMs, PortOpenFailure* failure) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(openTimeoutMs);
    auto port = std::make_unique<NetworkPort>(std::move(socket), address, readTimeoutMs);
    if (address.scheme == NetScheme::Rfc2217 && !port->Negotiate(deadline, failure)) {
        return nullptr;
    }
    return port;
}

std::unique_ptr<SerialPort> OpenNetworkPort(const NetAddress& address, uint32_t readTimeoutMs,
                                            PortOpenFailure* failure) {
    const auto start = Clock::now();
    ConnectFailure connect;
    std::unique_ptr<TcpSocket> socket =
        ConnectTcp(address.host, address.port, NET_OPEN_TIMEOUT_MS, connect);
    if (!socket) {
        const std::string where = Where(address);
        const std::string reason = connect.reason.empty() ? "" : ": " + connect.reason;
        switch (connect.error) {
            case ConnectError::UnknownHost:
                return Fail(failure, PortError::UnknownHost, connect.systemCode,
                            "unknown host " + address.host + " (port " +
                                std::to_string(address.port) + ")" + reason);
            case ConnectError::Refused:
                return Fail(failure, PortError::ConnectionRefused, connect.systemCode,
                            where + " refused the connection" + reason);
            case ConnectError::TimedOut:
                return Fail(failure, PortError::TimedOut, connect.systemCode,
                            "no connection to " + where + " within " +
                                std::to_string(NET_OPEN_TIMEOUT_MS) + " ms" + reason);
            case ConnectError::None:
            case ConnectError::Other:
                break;
        }
        return Fail(failure, PortError::Other, connect.systemCode,
                    "cannot connect to " + where + reason);
    }
    const uint32_t left = MsUntil(start + std::chrono::milliseconds(NET_OPEN_TIMEOUT_MS));
    return StartNetworkPort(std::move(socket), address, readTimeoutMs, left, failure);
}

}  // namespace zorvane
