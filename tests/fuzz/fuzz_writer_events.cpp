// libFuzzer target: any line as the parent reads it from a writer process. Reading never throws
// or crashes, and an event read writes back as a line that reads as the same event.
//
// Half the inputs are lines as they come; the other half become objects of the format's own keys
// (and others) with values of any JSON type, often the format's own names, so that every event's
// checks are reached without the fuzzer first having to find the names.
#include <fuzzer/FuzzedDataProvider.h>

#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "multiwrite/writer_events.h"

using namespace zorvane;

namespace {

const char* const KEYS[] = {"event",        "kind",      "byteCount", "blockCount", "blockCommand",
                            "acknowledged", "elapsedMs", "status",    "text",       "code"};
const char* const NAMES[] = {
    "plan",    "block",        "status",           "message",
    "stopped", "exit",         "program",          "firmware",
    "writing", "writing-done", "cannot-open-port", "updating-firmware-error"};

template <size_t N>
const char* Pick(FuzzedDataProvider& input, const char* const (&names)[N]) {
    return names[input.ConsumeIntegralInRange<size_t>(0, N - 1)];
}

// Mostly the format's names and small integers, which is what its events hold.
nlohmann::json Value(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 9)) {
        case 0:
        case 1:
        case 2:
            return Pick(input, NAMES);
        case 3:
        case 4:
        case 5:
            return input.ConsumeIntegralInRange<int64_t>(-2, 300);
        case 6:
            return input.ConsumeRandomLengthString(16);
        case 7:
            return input.ConsumeBool() ? nlohmann::json(input.ConsumeIntegral<int64_t>())
                                       : nlohmann::json(input.ConsumeIntegral<uint64_t>());
        case 8:
            return input.ConsumeFloatingPoint<double>();
        default:
            return input.ConsumeBool() ? nlohmann::json(nullptr) : nlohmann::json(true);
    }
}

std::string Line(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) {
        return input.ConsumeRemainingBytesAsString();
    }
    nlohmann::json object = nlohmann::json::object();
    for (const char* key : KEYS) {
        if (input.ConsumeBool()) {
            object[key] = Value(input);
        }
    }
    for (int n = input.ConsumeIntegralInRange(0, 2); n > 0; --n) {
        object[input.ConsumeRandomLengthString(8)] = Value(input);
    }
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    const std::string line = Line(input);
    const std::optional<WriterEvent> event = ParseEvent(line);
    if (!event) {
        return 0;
    }
    const std::string written = FormatEvent(*event);
    Check(written.find('\n') == std::string::npos && ParseEvent(written) == event);
    return 0;
}
