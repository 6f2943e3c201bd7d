// A build without the MQTT library: --mqtt is refused before the station starts.
#include "mqtt/station_publisher.h"

namespace zorvane {

// Empty, yet it must be a complete type here, because the unique_ptr's destructor deletes an Impl.
class StationPublisher::Impl {};

bool StationPublisher::Available() {
    return false;
}

std::unique_ptr<StationPublisher> StationPublisher::Start(const StationPublisherOptions&,
                                                          StationStatus&, std::string& error,
                                                          bool* spoolInUse) {
    // Set so that the caller does not take this failure for a spool held by another station.
    if (spoolInUse) {
        *spoolInUse = false;
    }
    error = "This build of zorvane-cli has no MQTT client: --mqtt is not available.";
    return nullptr;
}

StationPublisher::StationPublisher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StationPublisher::~StationPublisher() = default;
// Start gives only null and the constructor is private, so no publisher exists here to be handed a
// record.
bool StationPublisher::Take(const std::string&, std::string&) {
    return true;
}
void StationPublisher::Stop() {}

}  // namespace zorvane
