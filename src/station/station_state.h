#pragma once
// The station's whole state in one structure: the image it writes, its bays and their counts,
// and the records of this run. The terminal view, the records and the board all read it from
// StationStatus; none of them keeps a copy of its own.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "text/change_count.h"

namespace zorvane {

// Settling: a board is on the bay and is written once it has stayed for the settle time.
// Scan: a board is on the bay and waits for its unit's label (--unit scan).
enum class BayState { Waiting, Settling, Scan, Writing, Passed, Failed };

// "waiting", "settling", "scan", "writing", "passed", "failed".
const char* BayStateName(BayState state);

struct BayStatus {
    std::string name;  // the bay's name, or its port when it was given none
    std::string port;
    BayState state = BayState::Waiting;
    uint32_t block = 0;   // blocks acknowledged in the current or last write
    uint32_t blocks = 0;  // blocks of the image
    std::string status;   // the last write's final status text, or why it failed; empty at first
    std::string unit;     // the label of the unit being or last written here; empty for none
    std::chrono::system_clock::time_point since;  // when the bay entered its state
    uint32_t passed = 0;
    uint32_t failed = 0;
};

// One unit field's source (--unit-value) and how many values it has left (none for a label).
struct UnitValuesLeft {
    std::string name;
    std::string source;
    std::optional<uint64_t> left;
};

struct StationImage {
    std::string path;  // as given
    std::string sha256;
    ImagePlan plan;
    uint32_t bytes = 0;  // what a write sends: plan.byteCount
};

// The release a station follows (station --release): the one it writes and since when, and the
// last one it refused.
struct ReleaseStatus {
    std::string topic;
    std::string name;  // empty while none is taken
    uint64_t sequence = 0;
    std::string sha256;
    std::chrono::system_clock::time_point since;  // when the station took it
    std::string refused;                          // why the last release was refused; empty: none
    std::chrono::system_clock::time_point refusedTime;
};

// The station's link to the plant's broker, as the publisher keeps it: "connecting",
// "connected", "refused: not authorised" and the like, and how many records wait to be
// acknowledged.
struct BrokerStatus {
    std::string state;
    size_t waiting = 0;
    std::string problem;  // the last record that could not be kept for the broker; empty: none
    // Records the broker refused for a reason no retry changes (too large, malformed), moved out
    // of the queue since the start; the last one's note (why, and where it is kept).
    size_t setAside = 0;
    std::string setAsideNote;
    // Another station publishes under the same prefix: who; empty while none is seen.
    std::string shared;

    bool operator==(const BrokerStatus&) const = default;
};

// The scanner that --scanner names, and whether the station has it open.
struct ScannerStatus {
    std::string port;
    bool connected = false;

    bool operator==(const ScannerStatus&) const = default;
};

struct StationState {
    StationImage image;
    std::chrono::system_clock::time_point started;
    uint32_t passed = 0;
    uint32_t failed = 0;
    // Stopped (Ctrl-C, --count reached...): the writes in progress finish, no new board is
    // written.
    bool stopping = false;
    std::vector<BayStatus> bays;
    // --unit scan: the labels scanned that wait for a board, oldest first.
    std::vector<std::string> labels;
    // The last scan refused (or news of the labels), for a while; empty for none.
    std::string notice;
    std::chrono::system_clock::time_point noticeTime;
    std::optional<BrokerStatus> mqtt;      // with --mqtt only
    std::optional<ScannerStatus> scanner;  // with --scanner only
    std::optional<ReleaseStatus> release;  // with --release only
    std::vector<UnitValuesLeft> values;    // with --unit-value only

    // {"image": {"path", "sha256", "kind", "bytes", "blocks"}, "started", "passed", "failed",
    //  "stopping", "bays": [{"bay", "port", "state", "block", "blocks", "status", "unit",
    //  "passed", "failed", "since"}], "labels": [...], "notice": null or {"text", "time"},
    //  "mqtt": {"state", "waiting"[, "problem"][, "set_aside": {"count", "last"}][, "shared"]}
    //  (with --mqtt only), "scanner": {"port", "connected"} (with --scanner only), "release":
    //  {"topic", "name", "sequence", "sha256", "since", "refused": null or {"text", "time"}}
    //  (with --release only; name, sequence, sha256 and since null before one is taken), "values":
    //  [{"name", "source", "left"}] (with --unit-value only; left null for a label)}, times
    //  as the records give them; "unit" is null for none.
    nlohmann::ordered_json ToJson() const;
};

// The state shared between the station's threads and whoever shows it. Every change bumps a
// version, so a reader can wait for the next one instead of polling.
class StationStatus {
  public:
    explicit StationStatus(StationState initial) : state_(std::move(initial)) {}

    // Changes the state under the lock and wakes every waiter.
    void Update(const std::function<void(StationState&)>& change);
    StationState Snapshot() const;
    // The state and its version, read together.
    std::pair<StationState, uint64_t> SnapshotWithVersion() const;
    uint64_t Version() const;
    // Waits until the version differs from seen, Close() is called or timeout passes; returns the
    // version then.
    uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;
    // Wakes every waiter for good: the station is stopping.
    void Close();
    bool Closed() const;

    // The records of this run, newest last; the oldest go beyond RECORDS_KEPT.
    static constexpr size_t RECORDS_KEPT = 200;
    void AddRecord(nlohmann::ordered_json record);
    std::vector<nlohmann::ordered_json> LastRecords(size_t count) const;

  private:
    ChangeCount changes_;
    StationState state_;
    std::deque<nlohmann::ordered_json> records_;
};

}  // namespace zorvane
