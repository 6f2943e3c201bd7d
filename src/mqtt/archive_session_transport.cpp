/*
 * Opens the byte stream a session runs over and puts its failures into words. OpenSessionTransport
 * connects a TCP socket, then wraps it as it is or hands it to StartTls; the caller gets the same
 * interface either way. SocketProblem is shared, so both kinds describe a socket's trouble alike.
 */
#include "mqtt/archive_session_transport.h"

#include "text/system_error.h"

namespace zorvane {

namespace {

class TcpTransport final : public SessionTransport {
  public:
    explicit TcpTransport(std::unique_ptr<TcpSocket> socket) : socket_(std::move(socket)) {}

    SocketStatus Send(const uint8_t* bytes, size_t length, uint32_t timeoutMs) override {
        return socket_->Send(bytes, length, timeoutMs);
    }
    SocketStatus Receive(uint8_t* buffer, size_t capacity, size_t& count,
                         uint32_t timeoutMs) override {
        return socket_->Receive(buffer, capacity, count, timeoutMs);
    }
    std::string Problem(SocketStatus status) const override {
        return SocketProblem(*socket_, status);
    }

  private:
    std::unique_ptr<TcpSocket> socket_;
};

}  // namespace

std::string SocketProblem(const TcpSocket& socket, SocketStatus status) {
    switch (status) {
        case SocketStatus::Ok:
            return "";
        case SocketStatus::TimedOut:
            return "the broker did not answer in time";
        case SocketStatus::Closed:
            return "the broker closed the connection";
        case SocketStatus::Failed:
            // Leaves the switch for the system's error text, since LastError is of use in this
            // case alone.
            break;
    }
    return "the connection failed: " + SystemErrorMessage(socket.LastError());
}

std::unique_ptr<SessionTransport> OpenSessionTransport(const MqttSettings& settings,
                                                       uint32_t timeoutMs, std::string& error) {
    const std::string where = FormatMqttUrl(settings.address);
    ConnectFailure failure;
    auto socket = ConnectTcp(settings.address.host, settings.address.port, timeoutMs, failure);
    if (!socket) {
        error = "cannot connect to " + where + ": " +
                (failure.reason.empty() ? "no answer in time" : failure.reason);
        return nullptr;
    }
    if (!settings.address.tls) {
        return std::make_unique<TcpTransport>(std::move(socket));
    }
    // TLS gets the full timeout again, so with 5000 ms the two steps may take about 10 seconds. If
    // it fails there is no falling back to plain TCP.
    auto tls = StartTls(std::move(socket), settings, timeoutMs, error);
    if (!tls) {
        error = "TLS with " + where + ": " + error;
    }
    return tls;
}

}  // namespace zorvane
