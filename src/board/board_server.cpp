#include "board/board_server.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace zorvane {

namespace {

// A thread with no connection to serve for this long ends; a burst of clients leaves no crowd of
// idle threads behind.
constexpr std::chrono::seconds IDLE_THREAD_LIFE{30};

// Set when the response just written was an error. After a request that was malformed, too
// large or refused, what follows on the connection may be the rest of it (a body never read, a
// header cut off): the connection ends instead of reading that as the next request.
thread_local bool g_errorAnswered = false;

// Set while a connection beyond the limit is handed over to be closed unread.
thread_local bool g_refused = false;

// The most a request may send before its body: the request line and every header line together.
// httplib bounds each line, not how many there are.
constexpr size_t REQUEST_HEAD_LIMIT = 64 * 1024;

// The connection's stream, cut off once a request has sent more than its limit; reset for each
// request of a connection kept alive.
class BoundedStream final : public httplib::Stream {
  public:
    BoundedStream(httplib::Stream& inner, size_t limit) : inner_(inner), left_(limit) {}

    bool is_readable() const override { return inner_.is_readable(); }
    bool is_writable() const override { return inner_.is_writable(); }
    ssize_t read(char* ptr, size_t size) override {
        if (left_ == 0) {
            return -1;
        }
        const ssize_t n = inner_.read(ptr, std::min(size, left_));
        if (n > 0) {
            left_ -= static_cast<size_t>(n);
        }
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        inner_.get_remote_ip_and_port(ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        inner_.get_local_ip_and_port(ip, port);
    }
    ::socket_t socket() const override { return inner_.socket(); }

  private:
    httplib::Stream& inner_;
    size_t left_;
};

}  // namespace

ConnectionThreads::~ConnectionThreads() {
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        JoinEnded();
        if (!stopping_ && busy_ + tasks_.size() < limit_) {
            tasks_.push_back(std::move(task));
            if (idle_ >= tasks_.size()) {
                work_.notify_one();
                return;
            }
            try {
                threads_.emplace_back([this] { Work(); });
                return;
            } catch (const std::system_error&) {
                // No thread to be had: refuse this connection, as at the limit.
                task = std::move(tasks_.back());
                tasks_.pop_back();
            }
        }
    }
    // Refused: the task closes the connection without reading it, here and at once.
    g_refused = true;
    task();
    g_refused = false;
}

void ConnectionThreads::shutdown() {
    std::list<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    work_.notify_all();
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_.clear();
}

void ConnectionThreads::JoinEnded() {
    for (const std::thread::id id : ended_) {
        const auto thread = std::find_if(threads_.begin(), threads_.end(),
                                         [id](const std::thread& t) { return t.get_id() == id; });
        if (thread != threads_.end()) {
            // It has left its loop and only returns now: this join does not wait.
            thread->join();
            threads_.erase(thread);
        }
    }
    ended_.clear();
}

void ConnectionThreads::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        work_.wait_for(lock, IDLE_THREAD_LIFE, [&] { return !tasks_.empty() || stopping_; });
        --idle_;
        if (tasks_.empty()) {
            // Stopping, or idle for long: a queued connection is always served before that.
            if (!stopping_) {
                ended_.push_back(std::this_thread::get_id());
            }
            return;
        }
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        lock.unlock();
        task();
        lock.lock();
        --busy_;
    }
}

BoardServer::BoardServer(size_t maxConnections) {
    new_task_queue = [maxConnections] { return new ConnectionThreads(maxConnections); };
    // httplib calls its logger on the connection's thread once a response has been written.
    set_logger([](const httplib::Request&, const httplib::Response& res) {
        if (res.status >= 400) {
            g_errorAnswered = true;
        }
    });
}

void BoardServer::StopAll() {
    stop();
    std::lock_guard<std::mutex> lock(mutex_);
    cutting_ = true;
    for (const ::socket_t sock : open_) {
        // Whatever the connection's thread waits for (a request's next byte, room to write)
        // fails now; the thread closes the socket itself.
        httplib::detail::shutdown_socket(sock);
    }
}

bool BoardServer::process_and_close_socket(::socket_t sock) {
    bool serve;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        serve = !cutting_ && !g_refused;
        if (serve) {
            open_.insert(sock);
        }
    }
    bool ret = false;
    if (serve) {
        // As httplib's Server::process_and_close_socket, with each request bounded and the
        // connection ended after an error.
        ret = httplib::detail::process_server_socket(
            svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_,
            read_timeout_usec_, write_timeout_sec_, write_timeout_usec_,
            [&](httplib::Stream& stream, bool closeConnection, bool& connectionClosed) {
                g_errorAnswered = false;
                BoundedStream bounded(stream, REQUEST_HEAD_LIMIT + payload_max_length_);
                const bool served =
                    process_request(bounded, closeConnection, connectionClosed, nullptr);
                connectionClosed = connectionClosed || g_errorAnswered;
                return served;
            });
        std::lock_guard<std::mutex> lock(mutex_);
        open_.erase(sock);
    }
    // Taken out of open_ first, so StopAll never shuts down a number that is reused by then.
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return ret;
}

}  // namespace zorvane
