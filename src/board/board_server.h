#pragma once
// How the board's connections run: cpp-httplib's server, each connection on a thread of its own
// (an event stream holds its thread for as long as the page is open), at most a fixed number at
// once, and every open connection known so that stopping cuts them instead of waiting for slow
// clients to finish.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>

namespace zorvane {

// httplib's task queue, one task per connection: a thread for each, started when needed and
// ended after a while without work. A connection beyond `limit` is refused (closed at once, on
// the accepting thread, unread) rather than queued behind long-lived streams.
class ConnectionThreads final : public httplib::TaskQueue {
  public:
    explicit ConnectionThreads(size_t limit) : limit_(limit) {}
    ~ConnectionThreads() override;

    void enqueue(std::function<void()> task) override;
    // Runs what is queued, then joins every thread.
    void shutdown() override;

  private:
    void Work();
    void JoinEnded();  // under mutex_

    const size_t limit_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::list<std::function<void()>> tasks_;
    std::list<std::thread> threads_;
    std::list<std::thread::id> ended_;
    size_t idle_ = 0;
    size_t busy_ = 0;
    bool stopping_ = false;
};

class BoardServer final : public httplib::Server {
  public:
    explicit BoardServer(size_t maxConnections);

    // Stops listening and cuts every open connection; the listening thread then joins the
    // connection threads and returns.
    void StopAll();

  private:
    // httplib's own, plus keeping the socket in open_ while it is served, ending the connection
    // after an error response, bounding the bytes of a request's head, and closing a refused
    // connection unread.
    bool process_and_close_socket(::socket_t sock) override;

    std::mutex mutex_;
    std::set<::socket_t> open_;
    bool cutting_ = false;
};

}  // namespace zorvane
