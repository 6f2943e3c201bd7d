#pragma once
// --unit scan at the station: each scanned line taken as a unit's label or refused, the labels
// queued for the boards that wait (in the order the boards appeared) or, with Enter, started on
// the first free bay, the queue in the state for the board, and the labels dropped on stopping.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"
#include "station/station_state.h"
#include "station/unit_labels.h"
#include "station/unit_pattern.h"

namespace zorvane {

// A board on a bay, found and not yet written, waiting for its label.
struct WaitingBoard {
    size_t bay = 0;
    std::chrono::steady_clock::time_point since;  // when the board was found
    BayState state = BayState::Waiting;
};

// What the scans need of the bays.
class ScanBays {
  public:
    virtual ~ScanBays() = default;
    // The boards waiting for a label, in any order.
    virtual std::vector<WaitingBoard> Waiting() = 0;
    // A write of the board on bay for the unit labelled label.
    virtual void Start(size_t bay, const std::string& label) = 0;
    // Enter mode: a write on the first bay that is free and whose port is there; false if none.
    virtual bool StartOnFreeBay(const std::string& label) = 0;
    // The bay's state, and its event line unless event is empty.
    virtual void Show(size_t bay, BayState state, const std::string& event) = 0;
    // The operator's confirmation on the console and in the log.
    virtual void Notice(const std::string& text) = 0;
    // A refusal on the console and on the board, for a while.
    virtual void Alert(const std::string& text) = 0;
};

class UnitScans {
  public:
    UnitScans(std::shared_ptr<const UnitPattern> pattern, bool repeat, StationStart start,
              std::chrono::milliseconds settle, StationStatus& status);

    // The lines scanned since the last tick, taken or refused, and the queued labels handed to
    // the boards that wait. noImage: why no board can be written now; empty when one can.
    void Take(const std::vector<std::string>& lines, bool stopping, const std::string& noImage,
              ScanBays& bays);

    // A write of the unit labelled label has started, or ended.
    void Started(const std::string& label) { labels_.Started(label); }
    void Ended(const std::string& label, bool passed) { labels_.Ended(label, passed); }

  private:
    void Give(ScanBays& bays);
    void Show();

    UnitLabels labels_;
    const StationStart start_;
    const std::chrono::milliseconds settle_;
    StationStatus& status_;
    std::vector<std::string> shown_;  // the queue as the state has it
};

}  // namespace zorvane
