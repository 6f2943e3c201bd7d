#pragma once
// One connection of the board as httplib reads and writes it: one buffer for the connection's
// whole life, so that requests sent together (pipelined) are each read in turn instead of lost
// with a stream made per request; and each request bounded in bytes and in time from its first
// byte, so that a client that trickles bytes cannot hold its connection for long.

#include <httplib.h>

#include <array>
#include <chrono>
#include <cstddef>

namespace zorvane {

class ConnectionStream final : public httplib::Stream {
  public:
    using Clock = std::chrono::steady_clock;

    // A read waits at most idle for its next byte, a write at most writeWait for room.
    ConnectionStream(::socket_t sock, std::chrono::microseconds idle,
                     std::chrono::microseconds writeWait);

    // Whether the next request has begun within wait: a byte is here or arrives. False when the
    // connection stayed silent or ended.
    bool AwaitRequest(std::chrono::microseconds wait);
    // The next request may read at most limit bytes (its head and body), all before deadline.
    void BeginRequest(size_t limit, Clock::time_point deadline);
    // Whether this request's deadline passed before it was read whole.
    bool Late() const { return late_; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    ::socket_t socket() const override { return sock_; }

  private:
    // Waits (at most until the deadline) for bytes and takes what is there; the read's result.
    ssize_t Fill();

    const ::socket_t sock_;
    const std::chrono::microseconds idle_;
    const std::chrono::microseconds writeWait_;
    std::array<char, 4096> buffer_{};
    size_t start_ = 0;  // the buffer's unread bytes: [start_, end_)
    size_t end_ = 0;
    size_t left_ = 0;  // bytes this request may still read
    Clock::time_point deadline_ = Clock::time_point::max();
    bool late_ = false;
};

}  // namespace zorvane
