#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "service/service_manager.h"

namespace zorvane {

void TellServiceManager(const std::string& state) {
    // Only a service of Type=notify is given NOTIFY_SOCKET; the variable stays for the next
    // message (the writers, other programs, never send one).
    if (std::getenv("NOTIFY_SOCKET") != nullptr) {
        sd_notify(0, state.c_str());
    }
}

}  // namespace zorvane
