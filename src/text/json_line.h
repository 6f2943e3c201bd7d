#pragma once
// JSON as every machine format of ours writes it (production records, writer events, check --json,
// the simulator's log): one line, keys in the order they were added, UTF-8 as it is. Bytes that are
// not UTF-8 (a POSIX path or port name may hold any) become U+FFFD, one for each ill-formed
// sequence as Unicode recommends, so the line stays valid JSON and every format shows such a name
// the same way.

#include <string>

#include <nlohmann/json.hpp>

namespace zorvane {

using OrderedJson = nlohmann::ordered_json;

inline std::string JsonLine(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

}  // namespace zorvane
