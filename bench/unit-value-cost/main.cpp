// What taking a unit's values and making its board's image cost, timed directly: each take (the
// journal line appended and synced) and each unit's image (values set, CRC made again, judged,
// hashed and written to the bay's file) as a station does them for every board, over many boards.
// Usage: unit-value-cost IMAGE FOLDER [TAKES]   (FOLDER: where the journal and the images go)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/unit_fields.h"
#include "station/board_image.h"
#include "station/unit_values.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The q-quantile of sorted (nearest rank).
double Quantile(const std::vector<double>& sorted, double q) {
    // Adding just under one before truncating rounds up: for 500 values the 0.99 quantile gives
    // 495.999999, so rank 495, and for 3 values the median gives 2.499999, so rank 2.
    const size_t rank = static_cast<size_t>(q * static_cast<double>(sorted.size()) + 0.999999);
    // The rank is held within 1 and the size, then made an index. The list must not be empty, or
    // the subtraction would wrap round; main sees to that by refusing fewer than one take.
    return sorted[std::min(sorted.size(), std::max<size_t>(rank, 1)) - 1];
}

void Report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-28s median %.3f ms, 99th percentile %.3f ms, largest %.3f ms\n", what,
                Quantile(ms, 0.5), Quantile(ms, 0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorvane;
    if (argc < 3) {
        std::fprintf(stderr, "usage: unit-value-cost IMAGE FOLDER [TAKES]\n");
        return 1;
    }
    const std::filesystem::path folder = argv[2];
    // Text that is no number gives 0 here and is refused together with a bad plan below.
    const int takes = argc > 3 ? std::atoi(argv[3]) : 500;
    std::ifstream in(argv[1], std::ios::binary);
    LoadedImage image;
    image.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The validator gets a pointer and no length, so the image is put at the start of a zeroed
    // buffer of the full size.
    std::vector<uint8_t> buffer(IMAGE_BUFFER_SIZE, 0);
    if (image.bytes.empty() || image.bytes.size() > buffer.size()) {
        std::fprintf(stderr, "%s: no image\n", argv[1]);
        return 1;
    }
    std::copy(image.bytes.begin(), image.bytes.end(), buffer.begin());
    const std::optional<ImagePlan> plan = ValidateImageBytes(buffer.data());
    if (!plan || takes < 1) {
        std::fprintf(stderr, "%s: not a valid image (or no takes)\n", argv[1]);
        return 1;
    }
    image.plan = *plan;
    std::string error;
    for (const char* text : {"serial@0x100:4:u32le", "mac@0x110:6:mac"}) {
        UnitField field;
        if (!ParseUnitField(text, field, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        image.fields.push_back(field);
    }
    std::vector<UnitValueSource> sources(2);
    // Counting both ends, the serial range spans 759,999 numbers and the mac range 16,777,216,
    // well above the default 500 takes.
    if (!ParseUnitValueSource("serial=range:20240001-20999999", sources[0], error) ||
        !ParseUnitValueSource("mac=range:02:00:5E:00:00:00-02:00:5E:FF:FF:FF", sources[1], error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::filesystem::create_directories(folder);
    UnitValues values;
    int exitCode = 0;
    if (!values.Open(sources, (folder / "records.jsonl.values").string(), exitCode, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitCode;
    }
    const std::string bayFile = (folder / "bay.bin").string();
    std::vector<double> take, make, both;
    for (int i = 0; i < takes; ++i) {
        FieldValues taken;
        std::string why, sha256;
        const Clock::time_point start = Clock::now();
        if (!values.Take(image.fields, "", taken, why)) {
            std::fprintf(stderr, "take %d: %s\n", i + 1, why.c_str());
            return 1;
        }
        // One reading ends the take and begins the image, so the two times add up to the whole
        // with no gap.
        const Clock::time_point took = Clock::now();
        why = UnitImage(image, taken, bayFile, sha256);
        const Clock::time_point made = Clock::now();
        if (!why.empty()) {
            std::fprintf(stderr, "image %d: %s\n", i + 1, why.c_str());
            return 1;
        }
        // Reached only when both steps succeeded; a failure returns before any figures are
        // printed, so each list reported holds exactly takes values.
        take.push_back(Milliseconds(took - start));
        make.push_back(Milliseconds(made - took));
        both.push_back(Milliseconds(made - start));
    }
    std::printf("%d boards, a %zu-byte %s image, two fields:\n", takes, image.bytes.size(),
                ImageKindName(image.plan.kind));
    Report("taking the values (synced)", take);
    Report("making the board's image", make);
    // Worked out from each board's sum, as quantiles do not add up: takes of 1, 2 and 9 ms with
    // images of 9, 1 and 2 ms both have a median of 2, but the sums 10, 3 and 11 have a median of
    // 10.
    Report("both, per board", both);
    return 0;
}
