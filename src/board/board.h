#pragma once
// A board: a state served over HTTP, for a browser on a screen by the line. The station serves
// its own state with its page; the line view serves every station's with a page of its own.
//
//   GET /                  the page (its style and script beside it), built into the program
//   GET /api/state         the state as the source renders it (for the station,
//                          StationState::ToJson())
//   GET /api/events        Server-Sent Events: a `state` event with that JSON per change, and a
//                          `records` event with the last 20 records whenever they change
//   GET /api/records?last=N  the last N records of this run, newest last (all kept without N)
//
// It only reads: no request changes its source (the station: nor starts a write). Requests whose
// Host header does not name the board get 403, other paths 404, other methods 405. Its threads are
// its own and wait on a feed of their own, never on the source; the source only updates its state.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board_limits.h"
#include "board/board_source.h"
#include "board/web_address.h"
#include "station/station_state.h"

namespace zorvane {

class BoardFeed;
class BoardServer;

// One file of a page, built into the program.
struct PageFile {
    const char* path;  // "/", "/board.css"
    const char* contentType;
    const unsigned char* data;
    const size_t& size;
};
using BoardPage = std::vector<PageFile>;

// The station's page: /, /board.css, /board.js, /events.js (the event stream's client, which
// the line view's page shares).
const BoardPage& StationPage();

class Board {
  public:
    // At most this many connections at once; more are closed as they come.
    static constexpr size_t MAX_CONNECTIONS = BoardLimits{}.connections;

    // Serves the board for status on address until the Board is destroyed. Null when the address
    // cannot be served (its port in use, an address that is not this machine's); error then
    // says why.
    static std::unique_ptr<Board> Start(const WebAddress& address, const BoardSource& source,
                                        const BoardPage& page, std::string& error,
                                        const BoardLimits& limits = {});
    // The station's state with the station's page.
    static std::unique_ptr<Board> Start(const WebAddress& address, const StationStatus& status,
                                        std::string& error, const BoardLimits& limits = {});
    // Stops serving: every event stream sends the station's state as it is now (within a bound),
    // then every connection is cut, every thread joined.
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // The address served, with the port that the system picked when port 0 was asked for.
    const WebAddress& Address() const { return address_; }
    // "http://127.0.0.1:8080/".
    std::string Url() const;

  private:
    Board(const WebAddress& address, const BoardSource& source, const BoardPage& page,
          const BoardLimits& limits);
    void Route();

    WebAddress address_;
    std::unique_ptr<BoardSource> ownSource_;  // when made for a station's status
    const BoardSource& source_;
    const BoardPage& page_;
    const std::string machineName_;
    std::unique_ptr<BoardFeed> feed_;
    std::unique_ptr<BoardServer> server_;
    std::thread listener_;
    std::atomic<size_t> streams_{0};  // event streams open now
};

}  // namespace zorvane
