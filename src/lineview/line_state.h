#pragma once
// The line view's whole state: what every station under the view's topic filter last said about
// itself on the broker (its status and its state, both retained, so a view started late is up
// to date at once) and the last records of all of them. Built from the broker's messages alone;
// the line view's board reads it as its source.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "board/board_source.h"
#include "text/change_count.h"

namespace zorvane {

class LineState : public BoardSource {
  public:
    // The records that the view keeps, newest last.
    static constexpr size_t RECORDS_KEPT = 200;

    // filter: the stations' topic prefix filter, as subscribed ("zorvane/+/station/+").
    explicit LineState(std::string filter);

    // A message from the broker on PREFIX/status, PREFIX/state or PREFIX/records; retained: the
    // broker kept it from before the view subscribed; now: when it arrived. False when it is none
    // of these or its payload is not what a station sends: it is then ignored, the station keeps
    // what it had and its entry says why ("problem") until that kind of message fits again; the
    // first time, notice is set to what to say on the console. An empty payload on status or
    // state clears what was retained there.
    bool Take(const std::string& topic, const std::string& payload, bool retained,
              std::chrono::system_clock::time_point now, std::string* notice = nullptr);
    // The view's own connection to the broker: "connecting", "connected", "refused: ...".
    void SetBroker(const std::string& text);
    // Wakes every waiter for good: the view is stopping.
    void Close();

    std::pair<OrderedJson, uint64_t> StateWithVersion() const override;
    std::optional<BoardParts> PartsWithVersion() const override;
    uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const override;
    bool Closed() const override;
    std::vector<OrderedJson> LastRecords(size_t count) const override;
    size_t RecordsKept() const override { return RECORDS_KEPT; }

  private:
    struct Station {
        OrderedJson status;  // null until one arrives
        OrderedJson state;   // null until one arrives
        // When the view saw it go online or offline; none when its first status was retained
        // (older than the view).
        std::optional<std::chrono::system_clock::time_point> changed;
        // Why its last message of a kind ("status", "state", "records") was ignored, while it
        // lasts.
        std::map<std::string, std::string> problems;
        // Made again at each change: its entry in the state, as JSON, and what it adds to the
        // totals.
        uint64_t version = 0;
        std::shared_ptr<const std::string> json;
        bool online = false;
        uint64_t bays = 0, writing = 0, passed = 0, failed = 0;
        // The release topic it follows (none: it writes an image file) and the sequence of the
        // release it has taken (none while it waits for one).
        std::optional<std::string> releaseTopic;
        std::optional<uint64_t> releaseSequence;
    };
    // The newest release taken on a release topic: its sequence and name.
    struct Newest {
        uint64_t sequence = 0;
        std::string name;
        bool operator==(const Newest&) const = default;
    };
    void Render(const std::string& prefix, Station& station);  // under the lock
    // Finds the newest release of each topic again; true when that changed, and then the entries
    // of that topic's stations are made again (one behind before may not be now, and the other
    // way round).
    bool RecountNewest();                                                        // under the lock
    OrderedJson Head() const;                                                    // under the lock
    OrderedJson Entry(const std::string& prefix, const Station& station) const;  // under the lock

    const std::string filter_;
    ChangeCount changes_;
    std::string broker_ = "connecting";
    std::map<std::string, Station> stations_;  // by topic prefix
    // By release topic: the newest release any station has taken, offline ones too (their state
    // stays retained), so that the others show as behind it.
    std::map<std::string, Newest> newest_;
    std::deque<OrderedJson> records_;
    // The ids of recent records: QoS 1 delivers at least once, the view shows each once.
    std::set<std::string> ids_;
    std::deque<std::string> idOrder_;
};

}  // namespace zorvane
