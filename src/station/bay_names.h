#pragma once
// A bay's name: `--port A1=/dev/serial/by-path/...` names the bay A1, so that the console, the
// board and the records say "A1" where people would otherwise read a USB path; a port alone
// names its bay itself.

#include <string>
#include <vector>

namespace zorvane {

struct StationBay {
    std::string name;  // as shown and recorded: the name given, or else the port
    std::string port;
};

// "NAME=PORT" or "PORT". The text before the first '=' is a name only when it holds no '/', so a
// path or an rfc2217:// address is never taken for one. False with why for an empty name or port.
bool ParseBay(const std::string& text, StationBay& bay, std::string& error);

// Each bay its own name and its own port; two spellings of one port (PortKey), or two names of
// one device (DeviceKey: a link and its tty), are one port.
bool CheckBays(const std::vector<StationBay>& bays, std::string& error);

}  // namespace zorvane
