#pragma once
// What the operator sees of a station: on a terminal, a line per bay and a line of counts redrawn
// in place, with each event printed above them; otherwise one line per event, for logs. A
// summary when it stops.

#include <cstdio>
#include <string>

#include "station/station.h"

namespace zorvane::cli {

class StationDisplay final : public StationView {
  public:
    // live: redraw the bays in place (a terminal, not --quiet).
    explicit StationDisplay(bool live) : live_(live) {}

    void BayEvent(const BayStatus& bay, const std::string& text) override;
    void Notice(const std::string& text) override;
    void Refresh(const StationState& state) override;
    void Summary(const StationState& state) override;

  private:
    void Erase();
    void Draw(const StationState& state);

    bool live_;
    size_t drawn_ = 0;  // lines of the live view on screen now
    StationState last_;
};

}  // namespace zorvane::cli
