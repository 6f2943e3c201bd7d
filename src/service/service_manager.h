#pragma once
// Messages to the service manager that started this process, when one listens: systemd's
// notification socket on Linux (service_manager_linux.cpp); nothing on Windows, whose service
// control is its own (service_manager_win32.cpp).

#include <string>

namespace zorvane {

// Sends state ("READY=1", "STATUS=...", "STOPPING=1", one per line) when a service manager
// listens; otherwise nothing. A message that cannot be sent is let go: the station goes on.
void TellServiceManager(const std::string& state);

}  // namespace zorvane
