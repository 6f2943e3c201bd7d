// TcpSocket over BSD sockets: non-blocking, every wait a poll with its own bound.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "link/address_tries.h"
#include "link/deadline.h"
#include "link/nonblocking_socket.h"
#include "link/socket.h"
#include "text/system_error.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;

// Writing to a connection that the peer closed must fail, not raise SIGPIPE: Linux takes a flag
// on each send, BSD and macOS a socket option.
#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
void KeepSigpipeAway(int) {}
#else
constexpr int SEND_FLAGS = 0;
void KeepSigpipeAway(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
}
#endif

// A device server that sends with Nagle's algorithm (ser2net does by default) holds a short
// reply until its previous segment is acknowledged: acknowledge what arrives at once, not after
// the delayed-acknowledgement timer (up to 40 ms on Linux). The kernel takes this per receive.
#ifdef TCP_QUICKACK
void AckAtOnce(int fd) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}
#else
void AckAtOnce(int) {}
#endif

// Polls fd for events until deadline; >0 ready, 0 the time ran out, <0 error (errno).
int PollUntil(int fd, short events, Clock::time_point deadline) {
    // A signal restarts the poll with only the time left to the same deadline, so repeated signals
    // cannot stretch the wait.
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1, static_cast<int>(MsUntil(deadline)));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready;
    }
}

class PosixSocket final : public NonBlockingSocket {
  public:
    PosixSocket(int fd, uint32_t noDelayError) : fd_(fd), noDelayError_(noDelayError) {}
    ~PosixSocket() override { Close(); }

    void Shutdown() override {
        // Only the sending direction ends here; Receive can still fetch what the peer sends
        // afterwards.
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_WR);
        }
    }

    void Close() override {
        if (fd_ >= 0) {
            close(fd_);
            // The -1 makes a second Close(), such as the destructor's, do nothing. Without it,
            // that call could close an unrelated file that has since been given the same number.
            fd_ = -1;
        }
    }

    uint32_t NoDelayError() const override { return noDelayError_; }

  private:
    static Call Result(ssize_t n) {
        return n >= 0                                    ? Call::Done
               : errno == EINTR                          ? Call::Interrupted
               : errno == EAGAIN || errno == EWOULDBLOCK ? Call::WouldBlock
                                                         : Call::Failed;
    }

    Call SendSome(const uint8_t* bytes, size_t length, size_t& sent) override {
        const ssize_t n = send(fd_, bytes, length, SEND_FLAGS);
        sent = n > 0 ? static_cast<size_t>(n) : 0;
        return n == 0 ? Call::Failed : Result(n);
    }

    Call ReceiveSome(uint8_t* buffer, size_t capacity, size_t& got) override {
        const ssize_t n = recv(fd_, buffer, capacity, 0);
        if (n > 0) {
            AckAtOnce(fd_);
        }
        got = n > 0 ? static_cast<size_t>(n) : 0;
        return Result(n);
    }

    int WaitUntil(bool write, Clock::time_point deadline) override {
        return PollUntil(fd_, write ? POLLOUT : POLLIN, deadline);
    }

    uint32_t SystemError() const override { return static_cast<uint32_t>(errno); }

    int fd_;
    uint32_t noDelayError_;
};

ConnectError ErrorKind(int error) {
    switch (error) {
        case ECONNREFUSED:
            return ConnectError::Refused;
        case ETIMEDOUT:
            return ConnectError::TimedOut;
        default:
            return ConnectError::Other;
    }
}

// The error comes in by value, so the calls made here cannot change it even if they set errno.
void SystemFailure(ConnectFailure& failure, int error) {
    failure.error = ErrorKind(error);
    failure.systemCode = static_cast<uint32_t>(error);
    failure.reason = SystemErrorMessage(static_cast<uint32_t>(error));
}

// A connected, non-blocking socket to one address, or -1 with failure filled in.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, ConnectFailure& failure) {
    const int fd = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (fd < 0) {
        SystemFailure(failure, errno);
        return -1;
    }
    // Keeps the connection from leaking into a program started with exec, which would hold it open
    // after Close() here.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The present flags are read first so that O_NONBLOCK is added to them instead of replacing
    // them.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        // The failure is recorded before close(), which may itself overwrite errno.
        SystemFailure(failure, errno);
        close(fd);
        return -1;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // An interrupted connect carries on in the background just like EINPROGRESS, so both are
        // waited for below; calling connect again would not restart it. A connect that returns 0
        // at once skips the wait.
        if (errno != EINPROGRESS && errno != EINTR) {
            SystemFailure(failure, errno);
            close(fd);
            return -1;
        }
        const int ready = PollUntil(fd, POLLOUT, deadline);
        int error = 0;
        socklen_t size = sizeof error;
        if (ready == 0) {
            // No system call failed here, hence code 0 and an empty reason.
            failure = {ConnectError::TimedOut, 0, {}};
            close(fd);
            return -1;
        }
        // The socket becomes writable whether the attempt succeeded or failed, and SO_ERROR tells
        // which. The order matters: getsockopt runs only if the poll succeeded, and error is
        // tested only once it has been filled in.
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            // A failed poll or getsockopt leaves error at 0 and its code in errno. A refused
            // connection instead puts ECONNREFUSED in error, while errno says nothing about it.
            SystemFailure(failure, ready < 0 || error == 0 ? errno : error);
            close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

std::unique_ptr<TcpSocket> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                      ConnectFailure& failure) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* addresses = nullptr;
    const int resolved =
        getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
    if (resolved != 0) {
        failure.systemCode = static_cast<uint32_t>(resolved);
        if (resolved == EAI_SYSTEM) {
            SystemFailure(failure, errno);
        } else {
            failure.error = ConnectError::UnknownHost;
            failure.reason = gai_strerror(resolved);
        }
        return nullptr;
    }
    size_t left = 0;
    for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        ++left;
    }
    const size_t count = left;
    std::string tried;
    int fd = -1;
    for (const addrinfo* a = addresses; a != nullptr && fd < 0; a = a->ai_next, --left) {
        const auto now = Clock::now();
        if (now >= deadline) {
            failure = {ConnectError::TimedOut, 0, {}};
            break;
        }
        fd = ConnectOne(*a, AddressDeadline(now, deadline, left), failure);
        if (fd < 0 && count > 1) {
            char text[NI_MAXHOST] = {};
            getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
            NoteAddressTried(tried, text, failure);
        }
    }
    freeaddrinfo(addresses);
    if (fd < 0) {
        if (count > 1) {
            failure.reason = "each address of " + host + " failed (" + tried + ")";
        }
        return nullptr;
    }
    KeepSigpipeAway(fd);
    int on = 1;
    const int noDelayError =
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0 ? 0 : errno;
    failure = {};
    return std::make_unique<PosixSocket>(fd, static_cast<uint32_t>(noDelayError));
}

}  // namespace zorvane
