#pragma once
// A TCP connection as the network port uses it; socket_posix.cpp and socket_win32.cpp make it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvane {

enum class SocketStatus {
    Ok,
    TimedOut,  // the wait ran out first
    Closed,    // the peer closed the connection
    Failed,    // the system reported an error: LastError() says which
};

class TcpSocket {
  public:
    virtual ~TcpSocket() = default;

    // Sends all length bytes, waiting for room at most timeoutMs in all. TimedOut when not all of
    // them went out in that time.
    virtual SocketStatus Send(const uint8_t* bytes, size_t length, uint32_t timeoutMs) = 0;

    // Waits at most timeoutMs (0: not at all) for received bytes, then reads up to capacity of
    // them: Ok with count > 0, or TimedOut with count 0 when none came.
    virtual SocketStatus Receive(uint8_t* buffer, size_t capacity, size_t& count,
                                 uint32_t timeoutMs) = 0;

    // Ends the sending direction in order: the peer reads everything sent, then the end.
    virtual void Shutdown() = 0;

    virtual void Close() = 0;

    // errno or WSAGetLastError() of the last call that Failed.
    virtual uint32_t LastError() const = 0;

    // errno or WSAGetLastError() of a refused TCP_NODELAY; 0 when it is on.
    virtual uint32_t NoDelayError() const = 0;
};

enum class ConnectError { None, UnknownHost, Refused, TimedOut, Other };

struct ConnectFailure {
    ConnectError error = ConnectError::None;
    uint32_t systemCode = 0;  // errno, a resolver's code, or WSAGetLastError()
    std::string reason;       // the system's words for it; empty when the wait ran out
};

// Resolves host and connects to the first of its addresses that accepts, within timeoutMs in all;
// then asks for TCP_NODELAY, since every frame waits for its answer. Null on failure, which
// failure then describes (the last address's, when there were several).
std::unique_ptr<TcpSocket> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                      ConnectFailure& failure);

}  // namespace zorvane
