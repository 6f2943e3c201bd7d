#pragma once
// What the board's event streams send, made once per change of its source's state by one thread
// of its own. However many clients watch, the source sees one reader and the state is rendered
// once per change; the clients wait on the feed, never on the source.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "board/board_source.h"

namespace zorvane {

// One rendering of the state, ready to send as Server-Sent Events.
struct BoardEdition {
    uint64_t number = 0;         // counts up from 1, one per edition
    std::string stateEvent;      // "event: state\ndata: {...}\n\n"
    uint64_t recordsNumber = 0;  // changes when the last records do
    std::string recordsEvent;    // "event: records\ndata: [...]\n\n", the board's last records
    // For a source of parts: the state as its parts, from which each stream sends what changed.
    std::shared_ptr<const BoardParts> parts;
};

// The versions of the parts that one event stream has sent, by key.
using SentParts = std::map<std::string, uint64_t>;

// "event: changes\ndata: {head...,"LIST":[parts changed since sent],"gone":[keys]}\n\n" for one
// stream, and sent brought up to date; empty when nothing of the parts or the head changed.
std::string ChangesEvent(const BoardParts& parts, const std::string& lastHead, SentParts& sent);
// sent as after the whole state was sent.
void AllSent(const BoardParts& parts, SentParts& sent);

class BoardFeed {
  public:
    // The records that the board's page shows.
    static constexpr size_t RECORDS_SHOWN = 20;

    // Starts the feed's thread. Changes closer together than `interval` come out as one edition,
    // so a burst of progress costs the clients one write each, not one per block.
    BoardFeed(const BoardSource& source, std::chrono::milliseconds interval);
    ~BoardFeed();  // Stop()
    BoardFeed(const BoardFeed&) = delete;
    BoardFeed& operator=(const BoardFeed&) = delete;

    // Waits until there is an edition newer than `seen` (0: none seen yet), the feed stops or
    // timeout passes. The newer edition (after a stop too, until the last one is seen), or null
    // on a timeout or once the feed has stopped and `seen` is its last edition.
    std::shared_ptr<const BoardEdition> WaitNewer(uint64_t seen,
                                                  std::chrono::milliseconds timeout) const;
    // Joins the thread, publishes the state as it is now as the last edition and wakes every
    // waiter for good.
    void Stop();
    bool Stopped() const;

  private:
    void Run();
    // Renders the state and the last records as the next edition; the state's version then.
    uint64_t Publish();

    const BoardSource& source_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::shared_ptr<const BoardEdition> latest_;
    bool quit_ = false;     // the thread is to end
    bool stopped_ = false;  // the last edition is out
    // The feed's own thread only (and the constructor, before it starts).
    uint64_t recordsNumber_ = 0;
    std::string lastRecords_;
    uint64_t seen_ = 0;
    std::thread thread_;
};

}  // namespace zorvane
