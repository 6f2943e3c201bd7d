/*
 * Turns --port texts into bays and rejects a list in which two bays share a name or a port.
 * ParseBay splits one text; CheckBays compares a whole list pairwise through SamePort, whose
 * answer depends on what the links resolve to at that moment.
 */
#include "station/bay_names.h"

#include "station/bay_lock.h"

namespace zorvane {

namespace {

// Whether two ports are one: the same text once spelled alike, or one device now (a link and
// its tty, two links).
bool SamePort(const std::string& a, const std::string& b) {
    const std::string keyA = PortKey(a), keyB = PortKey(b);
    // A port without a device key falls back to its name key, so two absent ports do not match
    // merely because neither resolves.
    const std::string deviceA = DeviceKey(a).value_or(keyA), deviceB = DeviceKey(b).value_or(keyB);
    return keyA == keyB || deviceA == deviceB || deviceA == keyB || keyA == deviceB;
}

}  // namespace

bool ParseBay(const std::string& text, StationBay& bay, std::string& error) {
    const size_t equals = text.find('=');
    // "A1=/dev/ttyUSB0" has '=' at 2 and '/' at 3, so it splits; with no '/', find gives npos,
    // which is never below equals, so "A1=COM7" splits too.
    if (equals == std::string::npos || text.find('/') < equals) {
        bay = {text, text};
        return true;
    }
    bay = {text.substr(0, equals), text.substr(equals + 1)};
    if (bay.name.empty()) {
        error = "--port " + text + ": the bay's name is empty; give NAME=PORT, or the port alone.";
        return false;
    }
    if (bay.port.empty()) {
        error = "--port " + text + ": the bay " + bay.name + " has no port.";
        return false;
    }
    return true;
}

bool CheckBays(const std::vector<StationBay>& bays, std::string& error) {
    for (size_t i = 0; i < bays.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            // SamePort would catch this as well; testing it first gives the plainer message.
            if (bays[i].port == bays[j].port) {
                error = "Each --port is one bay: " + bays[i].port + " is named twice.";
                return false;
            }
            if (SamePort(bays[i].port, bays[j].port)) {
                error = "Each --port is one bay: " + bays[j].port + " and " + bays[i].port +
                        " are the same port.";
                return false;
            }
            if (bays[i].name == bays[j].name) {
                error = "Each bay has a name of its own: " + bays[i].name + " is given twice.";
                return false;
            }
        }
    }
    return true;
}

}  // namespace zorvane
