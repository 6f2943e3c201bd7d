/*
 * Passes each view call on to the wrapped view, and on Refresh also tells the service manager what
 * is new. ready_, stopping_ and status_ remember what was told, so an unchanged refresh sends
 * nothing.
 */
#include "station/service_status.h"

namespace zorvane {

std::string ServiceStatusText(const StationState& state) {
    const size_t bays = state.bays.size();
    return std::to_string(bays) + (bays == 1 ? " bay, " : " bays, ") +
           std::to_string(state.passed) + " passed, " + std::to_string(state.failed) + " failed" +
           (state.stopping ? ", stopping" : "");
}

void ServiceStatusView::BayEvent(const BayStatus& bay, const std::string& text) {
    shown_.BayEvent(bay, text);
}

void ServiceStatusView::Notice(const std::string& text) {
    shown_.Notice(text);
}

void ServiceStatusView::Refresh(const StationState& state) {
    shown_.Refresh(state);
    const std::string status = ServiceStatusText(state);
    std::string message;
    if (!ready_) {
        ready_ = true;
        message = "READY=1\n";
    }
    if (state.stopping && !stopping_) {
        stopping_ = true;
        message += "STOPPING=1\n";
    }
    // The text gains ", stopping" with the flag, so STOPPING=1 brings a new STATUS along.
    if (status != status_) {
        status_ = status;
        message += "STATUS=" + status + "\n";
    }
    if (!message.empty()) {
        // Each part ends in a newline to join the next; the last one is dropped.
        message.pop_back();
        tell_(message);
    }
}

void ServiceStatusView::Summary(const StationState& state) {
    shown_.Summary(state);
}

}  // namespace zorvane
