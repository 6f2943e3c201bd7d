/*
 * Turns a write's record into one line of JSON. The keys are split over two ordered objects, and
 * the seconds, written by hand, are spliced between them. Readers see the keys in the order they
 * are added here, so a new one belongs at the end of the tail.
 */
#include "records/write_record.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "text/json_line.h"

namespace zorvane {

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the time of day from going negative before 1970: one
    // millisecond before the epoch becomes 23:59:59.999 of the previous day.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{ms - day};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string FormatRecord(const WriteRecord& record) {
    // Without a plan the kind, bytes and blocks are written as null, so their keys stay in the
    // line.
    const std::optional<ImagePlan>& plan = record.plan;
    OrderedJson object = {
        {"time", UtcTimestamp(record.time)},
        {"host", record.host},
        {"port", record.port},
        {"image", record.image},
        {"sha256", record.sha256 ? OrderedJson(*record.sha256) : OrderedJson(nullptr)},
        {"kind", plan ? OrderedJson(ImageKindName(plan->kind)) : OrderedJson(nullptr)},
        {"bytes", plan ? OrderedJson(plan->byteCount) : OrderedJson(nullptr)},
        {"blocks", plan ? OrderedJson(plan->blockCount) : OrderedJson(nullptr)},
        {"acknowledged", record.acknowledged},
        {"status", record.status},
        {"exit", record.exitCode},
    };
    // "seconds" keeps the three decimals that reports have always had ("20.400"); nlohmann-json
    // has no fixed-point form and would write the shortest "20.4". So it is the one value written
    // by hand: the last key, put in before the closing brace, its digits from to_chars (no locale).
    const double seconds = std::isfinite(record.seconds) && record.seconds > 0 ? record.seconds : 0;
    // The largest double has 309 digits before the point; with the point and three decimals that
    // makes 313 characters, and the array holds 316.
    char number[std::numeric_limits<double>::max_exponent10 + 8];  // the largest one fits
    const auto written =
        std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 3);
    // Stays null for a port without a USB adapter; the key is written either way.
    OrderedJson device = nullptr;
    if (record.device) {
        const UsbIdentity& usb = *record.device;
        device = {{"vid", usb.vid},
                  {"pid", usb.pid},
                  {"serial", usb.serial ? OrderedJson(*usb.serial) : OrderedJson(nullptr)},
                  {"location", usb.location}};
    }
    // A record without a bay name carries its port here, while a missing unit or id becomes null.
    OrderedJson tail = {
        {"bay", record.bay.empty() ? record.port : record.bay},
        {"unit", record.unit ? OrderedJson(*record.unit) : OrderedJson(nullptr)},
        {"device", device},
        {"id", record.id.empty() ? OrderedJson(nullptr) : OrderedJson(record.id)},
    };
    if (record.release) {
        tail["release"] = {{"name", record.release->name},
                           {"sequence", record.release->sequence},
                           {"sha256", record.release->sha256}};
    }
    // Added after the release, so the values come last in the line whether or not there is a
    // release.
    if (!record.values.empty()) {
        tail["values"] = record.values;
    }
    std::string line = JsonLine(object);
    // Both objects always have keys, so trading one brace for a comma joins them validly:
    // {"exit":0} and {"bay":"A1"} become {"exit":0,"seconds":20.400,"bay":"A1"}.
    line.pop_back();  // the '}'
    std::string after = JsonLine(tail);
    after.front() = ',';  // the '{'
    // to_chars writes no terminator, so the digits must be bounded by the end pointer it returned.
    line.append(",\"seconds\":").append(number, written.ptr).append(after);
    return line;
}

}  // namespace zorvane
