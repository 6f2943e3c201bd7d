#include "board/board_server.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "board/board_connection.h"

namespace zorvane {

namespace {

// A thread with no connection to serve for this long ends; a burst of clients leaves no crowd of
// idle threads behind.
constexpr std::chrono::seconds IDLE_THREAD_LIFE{30};

// Set when the response just written was an error. After a request that was malformed, too
// large or refused, what follows on the connection may be the rest of it (a body never read, a
// header cut off): the connection ends instead of reading that as the next request.
thread_local bool g_errorAnswered = false;

// httplib hands the task queue a closure over the socket and nothing else: the queue tells the
// closure, through this, what it wants done with the connection on the calling thread.
enum class TaskMode { Serve, Admit, Refuse };
thread_local TaskMode g_mode = TaskMode::Serve;
// The answer of the last admission on this thread.
thread_local bool g_admitted = false;
// The stream of the request being answered on this thread.
thread_local const ConnectionStream* g_serving = nullptr;

// Runs a connection's task in a mode, on this thread.
void RunAs(TaskMode mode, const std::function<void()>& task) {
    g_mode = mode;
    task();
    g_mode = TaskMode::Serve;
}

// The most a request may send before its body: the request line and every header line together.
// httplib bounds each line, not how many there are.
constexpr size_t REQUEST_HEAD_LIMIT = 64 * 1024;

template <typename Duration>
std::chrono::microseconds Micro(Duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d);
}

}  // namespace

ConnectionThreads::~ConnectionThreads() {
    shutdown();
}

void ConnectionThreads::enqueue(std::function<void()> task) {
    RunAs(TaskMode::Admit, task);
    if (!g_admitted) {
        return;  // closed already
    }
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
    RunAs(TaskMode::Refuse, task);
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

BoardServer::BoardServer(const BoardLimits& limits) : limits_(limits) {
    new_task_queue = [limits] { return new ConnectionThreads(limits.connections); };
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
    for (const auto& connection : open_) {
        // Whatever the connection's thread waits for (a request's next byte, room to write)
        // fails now; the thread closes the socket itself.
        httplib::detail::shutdown_socket(connection.first);
    }
}

bool BoardServer::RequestTimedOut() {
    return g_serving != nullptr && g_serving->Late();
}

bool BoardServer::process_and_close_socket(::socket_t sock) {
    bool ret = false;
    switch (g_mode) {
        case TaskMode::Admit:
            g_admitted = Admit(sock);
            if (g_admitted) {
                return false;  // to be served, or refused, by the task queue
            }
            break;
        case TaskMode::Refuse:
            Release(sock);
            break;
        case TaskMode::Serve:
            ret = Serve(sock);
            Release(sock);
            break;
    }
    // Taken out of open_ first, so StopAll never shuts down a number that is reused by then.
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return ret;
}

bool BoardServer::Admit(::socket_t sock) {
    std::string address;
    int port = 0;
    // The address as the system reports the peer: a client cannot choose what it is counted as.
    httplib::detail::get_remote_ip_and_port(sock, address, port);
    std::lock_guard<std::mutex> lock(mutex_);
    size_t& held = perAddress_[address];
    if (cutting_ || held >= limits_.perAddress) {
        if (held == 0) {
            perAddress_.erase(address);
        }
        return false;
    }
    ++held;
    open_.emplace(sock, address);
    return true;
}

void BoardServer::Release(::socket_t sock) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto connection = open_.find(sock);
    if (connection == open_.end()) {
        return;
    }
    const auto address = perAddress_.find(connection->second);
    if (address != perAddress_.end() && --address->second == 0) {
        perAddress_.erase(address);
    }
    open_.erase(connection);
}

bool BoardServer::Serve(::socket_t sock) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cutting_) {
            return false;
        }
    }
    // As httplib's process_server_socket, on one stream for the connection's whole life.
    ConnectionStream stream(sock,
                            Micro(std::chrono::seconds(read_timeout_sec_)) +
                                std::chrono::microseconds(read_timeout_usec_),
                            Micro(std::chrono::seconds(write_timeout_sec_)) +
                                std::chrono::microseconds(write_timeout_usec_));
    bool ret = false;
    for (size_t count = keep_alive_max_count_; count > 0 && svr_sock_ != INVALID_SOCKET; --count) {
        if (!stream.AwaitRequest(Micro(std::chrono::seconds(keep_alive_timeout_sec_)))) {
            break;
        }
        stream.BeginRequest(REQUEST_HEAD_LIMIT + payload_max_length_,
                            ConnectionStream::Clock::now() + limits_.requestTime);
        g_errorAnswered = false;
        g_serving = &stream;
        bool connectionClosed = false;
        ret = process_request(stream, count == 1, connectionClosed, nullptr);
        g_serving = nullptr;
        if (!ret || connectionClosed || g_errorAnswered) {
            break;
        }
    }
    return ret;
}

}  // namespace zorvane
