// TcpSocket over Winsock: non-blocking, every wait a select with its own bound.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "link/address_tries.h"
#include "link/deadline.h"
#include "link/nonblocking_socket.h"
#include "link/socket.h"
#include "text/system_error.h"
#include "text/utf8_win32.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;

// Winsock works only after WSAStartup, once per process; its result is kept for every later call.
int StartWinsock() {
    static std::once_flag once;
    static int result = 0;
    // Threads that arrive together wait here until the first has stored result. A failed start is
    // kept as well and not tried again. WSAStartup returns its error directly, not through
    // WSAGetLastError.
    std::call_once(once, [] {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result;
}

// Which of select's sets are watched: Read the read set, Write the write set, Connect the write
// and exception sets together.
enum class Wait { Read, Write, Connect };

// Waits on the socket until deadline: >0 ready, 0 the time ran out, <0 error (WSAGetLastError).
// A connection attempt that fails shows in the exception set.
int SelectUntil(SOCKET s, Wait wait, Clock::time_point deadline) {
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    const long ms = static_cast<long>(MsUntil(deadline));
    // select wants whole seconds and microseconds apart: 2500 ms becomes 2 s and 500000 µs.
    timeval timeout{ms / 1000, (ms % 1000) * 1000};
    // Winsock ignores the first argument. A set passed as null is not watched, so filling both
    // above does no harm.
    return select(0, wait == Wait::Read ? &ready : nullptr, wait != Wait::Read ? &ready : nullptr,
                  wait == Wait::Connect ? &failed : nullptr, &timeout);
}

class Win32Socket final : public NonBlockingSocket {
  public:
    Win32Socket(SOCKET s, uint32_t noDelayError) : socket_(s), noDelayError_(noDelayError) {}
    ~Win32Socket() override { Close(); }

    void Shutdown() override {
        // Ends sending only, so Receive can still fetch what the peer sends afterwards.
        if (socket_ != INVALID_SOCKET) {
            shutdown(socket_, SD_SEND);
        }
    }

    void Close() override {
        if (socket_ != INVALID_SOCKET) {
            closesocket(socket_);
            // Makes a second Close(), such as the destructor's, do nothing, so a handle value that
            // has since been reused is not closed by mistake.
            socket_ = INVALID_SOCKET;
        }
    }

    uint32_t NoDelayError() const override { return noDelayError_; }

  private:
    // Winsock takes an int count: a larger buffer goes in parts.
    static int Chunk(size_t length) { return static_cast<int>(std::min<size_t>(length, 1 << 20)); }

    static Call Result(int n) {
        return n != SOCKET_ERROR                     ? Call::Done
               : WSAGetLastError() == WSAEWOULDBLOCK ? Call::WouldBlock
                                                     : Call::Failed;
    }

    Call SendSome(const uint8_t* bytes, size_t length, size_t& sent) override {
        const int n = send(socket_, reinterpret_cast<const char*>(bytes), Chunk(length), 0);
        sent = n > 0 ? static_cast<size_t>(n) : 0;
        return n == 0 ? Call::Failed : Result(n);
    }

    Call ReceiveSome(uint8_t* buffer, size_t capacity, size_t& got) override {
        const int n = recv(socket_, reinterpret_cast<char*>(buffer), Chunk(capacity), 0);
        got = n > 0 ? static_cast<size_t>(n) : 0;
        return Result(n);
    }

    int WaitUntil(bool write, Clock::time_point deadline) override {
        return SelectUntil(socket_, write ? Wait::Write : Wait::Read, deadline);
    }

    uint32_t SystemError() const override { return static_cast<uint32_t>(WSAGetLastError()); }

    SOCKET socket_;
    uint32_t noDelayError_;
};

// Takes codes from WSAStartup, the resolver and the socket calls alike, as they share one number
// range. What the switch does not list becomes Other, with the code and its message still kept.
void SystemFailure(ConnectFailure& failure, int error) {
    switch (error) {
        case WSAECONNREFUSED:
            failure.error = ConnectError::Refused;
            break;
        case WSAETIMEDOUT:
            failure.error = ConnectError::TimedOut;
            break;
        case WSAHOST_NOT_FOUND:
        case WSANO_DATA:
        case WSATRY_AGAIN:
        case WSANO_RECOVERY:
            failure.error = ConnectError::UnknownHost;
            break;
        default:
            failure.error = ConnectError::Other;
            break;
    }
    failure.systemCode = static_cast<uint32_t>(error);
    failure.reason = SystemErrorMessage(failure.systemCode);
}

// A connected, non-blocking socket to one address, or INVALID_SOCKET with failure filled in.
SOCKET ConnectOne(const addrinfoW& address, Clock::time_point deadline, ConnectFailure& failure) {
    SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        SystemFailure(failure, WSAGetLastError());
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    // Must come before connect; otherwise connect would block for as long as the system likes and
    // the deadline would have no effect.
    if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        SystemFailure(failure, WSAGetLastError());
        // The error has been read before closesocket, which may replace it.
        closesocket(s);
        return INVALID_SOCKET;
    }
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        // WSAEWOULDBLOCK is the normal answer here: the attempt is under way, and the wait below
        // finds out how it ends.
        if (WSAGetLastError() != WSAEWOULDBLOCK) {
            SystemFailure(failure, WSAGetLastError());
            closesocket(s);
            return INVALID_SOCKET;
        }
        // Waiting with Wait::Write would miss a failed attempt, and a refusal would then be
        // reported as a timeout once the deadline passed.
        const int ready = SelectUntil(s, Wait::Connect, deadline);
        int error = 0;
        int size = sizeof error;
        if (ready == 0) {
            failure = {ConnectError::TimedOut, 0, {}};
            closesocket(s);
            return INVALID_SOCKET;
        }
        // A positive ready covers success and failure alike; SO_ERROR holds the outcome.
        // getsockopt runs only if select succeeded, and error is tested only after it has been
        // filled in.
        if (ready < 0 ||
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0 ||
            error != 0) {
            // A failed select or getsockopt leaves error at 0 and its code in WSAGetLastError(); a
            // failed attempt has its own code in error, such as WSAECONNREFUSED.
            SystemFailure(failure, ready < 0 || error == 0 ? WSAGetLastError() : error);
            closesocket(s);
            return INVALID_SOCKET;
        }
    }
    return s;
}

}  // namespace

std::unique_ptr<TcpSocket> ConnectTcp(const std::string& host, uint16_t port, uint32_t timeoutMs,
                                      ConnectFailure& failure) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (const int started = StartWinsock()) {
        SystemFailure(failure, started);
        return nullptr;
    }
    addrinfoW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfoW* addresses = nullptr;
    const std::wstring service = std::to_wstring(port);
    if (GetAddrInfoW(Utf8ToUtf16(host).c_str(), service.c_str(), &hints, &addresses) != 0) {
        SystemFailure(failure, WSAGetLastError());
        if (failure.error == ConnectError::Other) {
            failure.error = ConnectError::UnknownHost;
        }
        return nullptr;
    }
    size_t left = 0;
    for (const addrinfoW* a = addresses; a != nullptr; a = a->ai_next) {
        ++left;
    }
    const size_t count = left;
    std::string tried;
    SOCKET s = INVALID_SOCKET;
    for (const addrinfoW* a = addresses; a != nullptr && s == INVALID_SOCKET;
         a = a->ai_next, --left) {
        const auto now = Clock::now();
        if (now >= deadline) {
            failure = {ConnectError::TimedOut, 0, {}};
            break;
        }
        s = ConnectOne(*a, AddressDeadline(now, deadline, left), failure);
        if (s == INVALID_SOCKET && count > 1) {
            wchar_t text[NI_MAXHOST] = {};
            GetNameInfoW(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, NI_MAXHOST,
                         nullptr, 0, NI_NUMERICHOST);
            NoteAddressTried(tried, Utf16ToUtf8(text), failure);
        }
    }
    FreeAddrInfoW(addresses);
    if (s == INVALID_SOCKET) {
        if (count > 1) {
            failure.reason = "each address of " + host + " failed (" + tried + ")";
        }
        return nullptr;
    }
    BOOL on = TRUE;
    const int noDelayError =
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) == 0
            ? 0
            : WSAGetLastError();
    // A device server that sends with Nagle's algorithm holds a short reply until its previous
    // segment is acknowledged: acknowledge every segment at once, not after the delayed-ACK timer
    // (up to 200 ms). Windows before 10 does not have this; then the timer rules.
    TCP_ACK_FREQUENCY_PARAMETERS everySegment{1};
    DWORD returned = 0;
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0,
             &returned, nullptr, nullptr);
    failure = {};
    return std::make_unique<Win32Socket>(s, static_cast<uint32_t>(noDelayError));
}

}  // namespace zorvane
