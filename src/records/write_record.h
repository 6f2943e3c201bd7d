#pragma once
// The production record of one port's write: which image went to which controller, when, and
// with what result, as one line of JSON (JSON Lines) for a factory's systems to take in.
//
//   {"time":"2025-03-14T09:26:53.589Z","host":"station-4","port":"/dev/ttyUSB0",
//    "image":"fw-2.1.bin","sha256":"9f86...","kind":"firmware","bytes":2756,"blocks":11,
//    "acknowledged":11,"status":"Updating firmware...Done","exit":0,"seconds":0.734,
//    "bay":"A1","unit":"SN20240117","device":{"vid":"0403","pid":"6001","serial":"A50285BI",
//    "location":"1-1.2"},"id":"0195b1e4-0b4d-7c2a-9e1f-3a5d7c9b2e40",
//    "release":{"name":"fw-2.1","sequence":1765890000,"sha256":"9f86..."}}
//   (one line in the file; the fields after "seconds" came later, each at the end, so that
//   readers of the older lines keep working; "release" only for a station that follows releases,
//   "values":{"serial":"20240001"} only for an image with unit fields)

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "image/image.h"

namespace zorvane {

// A USB-serial adapter as the system knows it: which chip (vendor and product ids, four hex
// digits each), its own serial number when it has one, and the socket it is plugged into.
struct UsbIdentity {
    std::string vid;
    std::string pid;
    std::optional<std::string> serial;
    std::string location;  // the USB path, "1-1.2"
};

// The signed release a station wrote (station --release).
struct RecordRelease {
    std::string name;
    uint64_t sequence = 0;
    std::string sha256;  // of the release's image
};

struct WriteRecord {
    std::chrono::system_clock::time_point time;  // when the write started
    std::string host;
    std::string port;   // as given
    std::string image;  // the path as given
    // Of the file's bytes as read (at most IMAGE_BUFFER_SIZE); empty when the file could not be
    // read.
    std::optional<std::string> sha256;
    std::optional<ImagePlan> plan;  // empty when the image is invalid or unreadable
    uint32_t acknowledged = 0;
    std::string status;  // the final status text, or the file error's text
    int exitCode = 0;
    double seconds = 0;                 // the port's wall time
    std::string bay;                    // the bay's name; empty: the port names it
    std::optional<std::string> unit;    // the unit's label, when one was given or scanned
    std::optional<UsbIdentity> device;  // the port's USB adapter; empty for any other port
    std::string id;  // the record's UUIDv7 (records/record_id.h), set where the record is made
    // The release the image came from; the key is left out for an image file.
    std::optional<RecordRelease> release;
    // The unit's own values set into its image, by field name ("values", after "release"; left
    // out when the image has no unit fields). sha256 is then of the bytes written, values set.
    std::map<std::string, std::string> values;
};

// The record as one line of JSON, without the newline, its keys always in the same order.
std::string FormatRecord(const WriteRecord& record);

// A moment as UTC in ISO 8601 with milliseconds: 2025-03-14T09:26:53.589Z.
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace zorvane
