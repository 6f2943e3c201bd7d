/*
 * Reads and writes one socket for httplib through a single buffer that outlives each request.
 * BeginRequest sets a request's byte budget and deadline before it is parsed; read then hands out
 * buffered bytes and calls Fill for more only when none are left. Bytes that arrived beyond one
 * request stay in the buffer, where AwaitRequest finds them for the next. Writes bypass the
 * buffer.
 */
#include "board/board_connection.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace zorvane {

namespace {

// A negative wait becomes 0, a plain poll. select takes seconds and microseconds apart: 2500000
// becomes 2 and 500000.
ssize_t WaitRead(::socket_t sock, std::chrono::microseconds wait) {
    const auto us = std::max<std::chrono::microseconds::rep>(wait.count(), 0);
    return httplib::detail::select_read(sock, static_cast<time_t>(us / 1000000),
                                        static_cast<time_t>(us % 1000000));
}

}  // namespace

ConnectionStream::ConnectionStream(::socket_t sock, std::chrono::microseconds idle,
                                   std::chrono::microseconds writeWait)
    : sock_(sock), idle_(idle), writeWait_(writeWait) {}

bool ConnectionStream::AwaitRequest(std::chrono::microseconds wait) {
    return start_ < end_ || WaitRead(sock_, wait) > 0;
}

// Leaves start_ and end_ alone, since the buffer may already hold this request's first bytes.
void ConnectionStream::BeginRequest(size_t limit, Clock::time_point deadline) {
    left_ = limit;
    deadline_ = deadline;
    late_ = false;
}

bool ConnectionStream::is_readable() const {
    return start_ < end_ || WaitRead(sock_, idle_) > 0;
}

bool ConnectionStream::is_writable() const {
    const auto us = writeWait_.count();
    return httplib::detail::select_write(sock_, static_cast<time_t>(us / 1000000),
                                         static_cast<time_t>(us % 1000000)) > 0 &&
           httplib::detail::is_socket_alive(sock_);
}

ssize_t ConnectionStream::Fill() {
    const auto now = Clock::now();
    if (now >= deadline_) {
        late_ = true;
        return -1;
    }
    const auto untilDeadline =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now);
    // The connection's idle bound, or less when the request's time runs out first.
    const bool deadlineFirst = untilDeadline < idle_;
    if (WaitRead(sock_, deadlineFirst ? untilDeadline : idle_) <= 0) {
        // Running out of the idle bound is not lateness; only a wait cut short by the deadline
        // counts.
        late_ = deadlineFirst;
        return -1;
    }
    const ssize_t n = httplib::detail::read_socket(sock_, buffer_.data(), buffer_.size(), 0);
    // On 0 (the peer closed) or an error the buffer stays empty, as read found it.
    if (n > 0) {
        start_ = 0;
        end_ = static_cast<size_t>(n);
    }
    return n;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (left_ == 0) {
        return -1;
    }
    if (start_ == end_) {
        const ssize_t n = Fill();
        if (n <= 0) {
            return n;
        }
    }
    // With size 100, 50 left and 80 buffered, 50 are copied and 30 stay buffered.
    const size_t n = std::min({size, left_, end_ - start_});
    std::memcpy(ptr, buffer_.data() + start_, n);
    start_ += n;
    left_ -= n;
    return static_cast<ssize_t>(n);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (!is_writable()) {
        return -1;
    }
    // A 32-bit Windows send takes an int.
    const size_t most = std::min<size_t>(size, INT_MAX);
    // May send fewer bytes than asked; the result is the count sent.
    return httplib::detail::send_socket(sock_, ptr, most, CPPHTTPLIB_SEND_FLAGS);
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    httplib::detail::get_remote_ip_and_port(sock_, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    httplib::detail::get_local_ip_and_port(sock_, ip, port);
}

}  // namespace zorvane
