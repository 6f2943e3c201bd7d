#pragma once
// The waits and retries of a non-blocking TCP socket, once for both platforms: each platform's
// socket (socket_posix.cpp, socket_win32.cpp) gives the single calls they are made of.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "link/socket.h"

namespace zorvane {

class NonBlockingSocket : public TcpSocket {
  public:
    SocketStatus Send(const uint8_t* bytes, size_t length, uint32_t timeoutMs) override;
    SocketStatus Receive(uint8_t* buffer, size_t capacity, size_t& count,
                         uint32_t timeoutMs) override;
    uint32_t LastError() const override { return lastError_; }

  protected:
    using Clock = std::chrono::steady_clock;

    enum class Call {
        Done,         // moved some bytes (a receive of none: the peer closed the connection)
        Interrupted,  // a signal came first: call again at once
        WouldBlock,   // no room or nothing there yet: wait, then call again
        Failed,       // SystemError() says why
    };

    // One send of up to length bytes, sent set to how many went.
    virtual Call SendSome(const uint8_t* bytes, size_t length, size_t& sent) = 0;
    // One receive of up to capacity bytes, got set to how many came.
    virtual Call ReceiveSome(uint8_t* buffer, size_t capacity, size_t& got) = 0;
    // Waits until the socket can take bytes (write) or has some (or its end, or an error) until
    // deadline: >0 ready, 0 the time ran out, <0 failed (SystemError()).
    virtual int WaitUntil(bool write, Clock::time_point deadline) = 0;
    // errno or WSAGetLastError() of the call that just failed.
    virtual uint32_t SystemError() const = 0;

  private:
    uint32_t lastError_ = 0;
};

}  // namespace zorvane
