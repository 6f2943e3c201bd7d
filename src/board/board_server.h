#pragma once
// How the board's connections run: cpp-httplib's server, each connection on a thread of its own
// (an event stream holds its thread for as long as the page is open), at most a fixed number at
// once and a share of them from any one address, and every open connection known so that
// stopping cuts them instead of waiting for slow clients to finish.

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "board/board_limits.h"

namespace zorvane {

// httplib's task queue, one task per connection: a thread for each, started when needed and
// ended after a while without work. Each connection is first admitted on the accepting thread
// (BoardServer's share per address), in the order they came; one beyond `limit` is refused
// (closed at once, on the accepting thread, unread) rather than queued behind long-lived streams.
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
    explicit BoardServer(const BoardLimits& limits);

    // Stops listening and cuts every open connection; the listening thread then joins the
    // connection threads and returns.
    void StopAll();

    // Whether the request being answered on this thread ran out of its time before it was read
    // whole (for an error handler, which then says 408).
    static bool RequestTimedOut();

  private:
    // httplib's own, plus admitting a connection by its address, serving its requests on one
    // stream (pipelined requests each answered), each request bounded in bytes and time, the
    // connection ended after an error response, and a refused connection closed unread.
    bool process_and_close_socket(::socket_t sock) override;
    bool Admit(::socket_t sock);
    bool Serve(::socket_t sock);
    void Release(::socket_t sock);

    const BoardLimits limits_;
    std::mutex mutex_;
    std::map<::socket_t, std::string> open_;  // each admitted connection and its peer's address
    std::map<std::string, size_t> perAddress_;
    bool cutting_ = false;
};

}  // namespace zorvane
