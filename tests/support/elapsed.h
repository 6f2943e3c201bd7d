#pragma once
// Wall time in seconds, for tests that bound how long something takes.

#include <chrono>

namespace testing_support {

inline double Seconds(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

inline double Since(std::chrono::steady_clock::time_point from) {
    return Seconds(from, std::chrono::steady_clock::now());
}

}  // namespace testing_support
