#pragma once
// The fuzz targets' assertion: a broken property aborts, which libFuzzer reports with its input.
#include <cstdlib>

inline void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}
