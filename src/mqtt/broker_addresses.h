#pragma once
// The addresses a broker's name stands for, in the resolver's order, each as numeric text: the
// client tries them one by one, since libmosquitto's own connect stops at the first.
#include <cstdint>
#include <string>
#include <vector>

namespace zorvane {

// Empty, with error set to the resolver's words, when the name resolves to nothing.
std::vector<std::string> BrokerAddresses(const std::string& host, uint16_t port,
                                         std::string& error);

}  // namespace zorvane
