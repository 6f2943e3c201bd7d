#pragma once
// The byte stream an MQTT session runs over: TCP (archive_session_transport.cpp), or TLS over it
// through OpenSSL (archive_session_tls_openssl.cpp) for mqtts://.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/socket.h"
#include "mqtt/mqtt_settings.h"

namespace zorvane {

class SessionTransport {
  public:
    virtual ~SessionTransport() = default;
    // As TcpSocket's; on anything but Ok or TimedOut, Problem() says what went wrong.
    virtual SocketStatus Send(const uint8_t* bytes, size_t length, uint32_t timeoutMs) = 0;
    virtual SocketStatus Receive(uint8_t* buffer, size_t capacity, size_t& count,
                                 uint32_t timeoutMs) = 0;
    virtual std::string Problem(SocketStatus status) const = 0;
};

// Connects to settings.address within timeoutMs, with TLS (the broker's certificate and name
// checked, the client's certificate shown) for mqtts://. Null with why on failure.
std::unique_ptr<SessionTransport> OpenSessionTransport(const MqttSettings& settings,
                                                       uint32_t timeoutMs, std::string& error);

// What a socket's status means, for Problem().
std::string SocketProblem(const TcpSocket& socket, SocketStatus status);

// TLS over an open connection, handshake done (archive_session_tls_openssl.cpp).
std::unique_ptr<SessionTransport> StartTls(std::unique_ptr<TcpSocket> socket,
                                           const MqttSettings& settings, uint32_t timeoutMs,
                                           std::string& error);

}  // namespace zorvane
