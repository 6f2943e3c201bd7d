#pragma once
// What a service manager is told of a running station (systemd's sd_notify on Linux): ready once
// the bays are watched, the counts whenever they change, stopping at the first stop request. It
// wraps the view the operator sees; the telling itself is the platform's (a function given).

#include <functional>
#include <string>

#include "station/station.h"

namespace zorvane {

class ServiceStatusView final : public StationView {
  public:
    // tell gets each message in sd_notify's form: "READY=1\nSTATUS=..." and the like.
    ServiceStatusView(StationView& shown, std::function<void(const std::string&)> tell)
        : shown_(shown), tell_(std::move(tell)) {}

    void BayEvent(const BayStatus& bay, const std::string& text) override;
    void Notice(const std::string& text) override;
    // The first is after the bays' first look (ready); then only a change of counts is told.
    void Refresh(const StationState& state) override;
    void Summary(const StationState& state) override;

  private:
    StationView& shown_;
    std::function<void(const std::string&)> tell_;
    bool ready_ = false;
    bool stopping_ = false;
    std::string status_;  // the last STATUS told
};

// "3 bays, 120 passed, 1 failed", and ", stopping" once it stops.
std::string ServiceStatusText(const StationState& state);

}  // namespace zorvane
