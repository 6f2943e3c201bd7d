#pragma once
// Wall time in seconds, for tests that bound how long something takes.
//
// A test checks what happened and in what order; a wall-clock bound only cuts off a hang. A lower
// bound ("waited out its timeout") holds however busy the machine is; an upper one needs room for
// a loaded 2-core machine under AddressSanitizer, where starting and ending a program alone can
// take a second or more.

#include <chrono>

namespace testing_support {

inline double Seconds(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The upper bound for something that gives up after a timeout of `seconds`: a hang, or a
// timeout waited out over and over, still goes past it.
inline double GivesUpWithin(double seconds) {
    return 1.5 * seconds + 1.5;
}

inline double Since(std::chrono::steady_clock::time_point from) {
    return Seconds(from, std::chrono::steady_clock::now());
}

}  // namespace testing_support
