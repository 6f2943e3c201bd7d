#include "station/station.h"

#include <cstdio>
#include <utility>

#include "station/bay_loop.h"

namespace zorvane {

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
    return text;
}

// The station is its bays' loop; the class keeps the loop's parts out of the public header.
class Station::Impl {
  public:
    explicit Impl(const StationOptions& options) : loop(options) {}
    BayLoop loop;
};

Station::Station(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Station::~Station() = default;

std::unique_ptr<Station> Station::Prepare(const StationOptions& options, int& exitCode,
                                          std::string& message) {
    auto impl = std::make_unique<Impl>(options);
    if (!impl->loop.LockBays(exitCode, message) || !impl->loop.Prepare(exitCode, message)) {
        return nullptr;
    }
    return std::unique_ptr<Station>(new Station(std::move(impl)));
}

StationStatus& Station::Status() {
    return impl_->loop.Status();
}

int Station::Run(StationView& view, StationInput& input) {
    return impl_->loop.Run(view, input);
}

}  // namespace zorvane
