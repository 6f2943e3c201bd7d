#include "records/usb_instance_id.h"

#include <cctype>
#include <vector>

namespace zorvane {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// "VID_0403" with the given prefix: the four hex digits in lower case, or empty.
std::string HexId(std::string_view part, std::string_view prefix) {
    if (part.size() != prefix.size() + 4 || !StartsWithNoCase(part, prefix)) {
        return {};
    }
    std::string hex;
    for (const char c : part.substr(prefix.size())) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return hex;
}

// The parts of text between separators.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// A serial number as the instance id carries it. Windows makes up the instance part of a device
// that has none, and such a part always holds '&'.
std::optional<std::string> RealSerial(std::string_view serial) {
    if (serial.empty() || serial.find('&') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(serial);
}

}  // namespace

std::optional<UsbIdentity> ParseUsbInstanceId(std::string_view id) {
    const std::vector<std::string_view> levels = Split(id, '\\');
    if (levels.size() != 3) {
        return std::nullopt;
    }
    UsbIdentity identity;
    if (StartsWithNoCase(levels[0], "USB") && levels[0].size() == 3) {
        const std::vector<std::string_view> ids = Split(levels[1], '&');
        if (ids.size() < 2) {
            return std::nullopt;
        }
        identity.vid = HexId(ids[0], "VID_");
        identity.pid = HexId(ids[1], "PID_");
        identity.serial = RealSerial(levels[2]);
    } else if (StartsWithNoCase(levels[0], "FTDIBUS") && levels[0].size() == 7) {
        const std::vector<std::string_view> ids = Split(levels[1], '+');
        if (ids.size() != 3) {
            return std::nullopt;
        }
        identity.vid = HexId(ids[0], "VID_");
        identity.pid = HexId(ids[1], "PID_");
        // The driver puts the channel's letter (A, B, ...) after the adapter's serial number.
        const std::string_view serial = ids[2];
        if (serial.size() >= 2 && std::isalpha(static_cast<unsigned char>(serial.back()))) {
            identity.serial = RealSerial(serial.substr(0, serial.size() - 1));
        }
    } else {
        return std::nullopt;
    }
    if (identity.vid.empty() || identity.pid.empty()) {
        return std::nullopt;
    }
    return identity;
}

bool IsUsbDeviceInstanceId(std::string_view id) {
    const std::vector<std::string_view> levels = Split(id, '\\');
    return levels.size() == 3 && levels[0].size() == 3 && StartsWithNoCase(levels[0], "USB") &&
           Split(levels[1], '&').size() == 2 && ParseUsbInstanceId(id).has_value();
}

}  // namespace zorvane
