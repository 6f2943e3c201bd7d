#include "station/bay_lock.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "link/net_address.h"
#include "records/sha256.h"

namespace zorvane {

namespace {

// The parts of a path between separators, without "." and with ".." taking out the part before.
std::vector<std::string> PathParts(const std::string& path, const std::string& separators) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find_first_of(separators, start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts, const std::string& lead, char separator) {
    std::string text = lead;
    for (size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : std::string(1, separator)) + parts[i];
    }
    return text;
}

}  // namespace

std::string PosixPortKey(const std::string& port, const std::string& currentDir) {
    if (IsNetworkPortName(port)) {
        return port;
    }
    const std::string path = !port.empty() && port[0] == '/' ? port : currentDir + "/" + port;
    return Join(PathParts(path, "/"), "/", '/');
}

std::string WindowsPortKey(const std::string& port) {
    if (IsNetworkPortName(port)) {
        return port;
    }
    std::string text = port;
    for (char& c : text) {
        c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const std::string device = "\\\\.\\";
    const bool isDevice = text.rfind(device, 0) == 0;
    if (isDevice) {
        text.erase(0, device.size());
    }
    // A drive or a share keeps what leads it; the separators after it are one each.
    const bool rooted = !isDevice && !text.empty() && text[0] == '\\';
    return Join(PathParts(text, "\\"), rooted ? "\\" : "", '\\');
}

std::string LockFileName(const std::string& key) {
    std::string name = "zorvane-";
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '-') {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02X", c);
            name += escaped;
        }
    }
    // File names end at 255 bytes on most file systems.
    if (name.size() > 200) {
        name = "zorvane-" +
               Sha256Hex(reinterpret_cast<const uint8_t*>(key.data()), key.size()).value_or("");
    }
    return name + ".lock";
}

BayLockResult BayLock::Follow(std::string& message) {
    const std::optional<std::string> resolved = DeviceKey(port_);
    // A name that is its device's own key is held already, by the name's lock.
    const std::string key = resolved && *resolved != nameKey_ ? *resolved : std::string();
    if (key == deviceKey_) {
        return BayLockResult::Taken;
    }
    // Another device, or none: the one held before may be another station's to take now.
    device_.reset();
    deviceKey_.clear();
    if (key.empty()) {
        return BayLockResult::Taken;
    }
    const BayLockResult result = LockKey(key, port_, device_, message);
    if (result == BayLockResult::Taken) {
        deviceKey_ = key;
    }
    return result;
}

BayLockResult LockBay(const std::string& port, std::unique_ptr<BayLock>& lock,
                      std::string& message) {
    auto bay = std::make_unique<BayLock>(port);
    bay->nameKey_ = PortKey(port);
    BayLockResult result = LockKey(bay->nameKey_, port, bay->name_, message);
    if (result == BayLockResult::Taken) {
        result = bay->Follow(message);
    }
    if (result == BayLockResult::Taken) {
        lock = std::move(bay);
    }
    return result;
}

}  // namespace zorvane
