#pragma once
// A station's floor: the highest release it has taken, which no release at or below it may
// replace. It is kept in a file of its own that only moves up (beside the kept release, which may
// be lost, replaced or refused), and the station's own records witness it too. Portable.

#include <cstdint>
#include <optional>
#include <string>

#include "release/release_file.h"

namespace zorvane {

struct ReleaseFloor {
    uint64_t sequence = 0;  // 0: no release taken yet
    // The release taken at that sequence; both empty when witnesses name different ones there.
    std::string name;
    std::string sha256;

    static ReleaseFloor Of(const Release& release) {
        return {release.sequence, release.name, release.sha256};
    }

    // Up to witness when it is higher. Two witnesses of one sequence that name different releases
    // leave that sequence admitting neither.
    void Raise(const ReleaseFloor& witness);

    // Whether a release may be taken over this floor: a greater sequence, or the very release the
    // floor was taken with (its kept file lost, the broker gives it again).
    bool Admits(const Release& release) const;

    // Why release is not admitted, for a refusal (sequence).
    std::string Refusal(const Release& release) const;
};

// The floor file: one line of JSON, {"sequence":N,"name":"...","sha256":"..."}. Nothing when it
// does not exist; false with why when it cannot be read or is not such a file.
bool ReadReleaseFloor(const std::string& path, std::optional<ReleaseFloor>& floor,
                      std::string& error);

// floor put at path whole and durably (written, synced, renamed). False with why.
bool WriteReleaseFloor(const std::string& path, const ReleaseFloor& floor, std::string& error);

}  // namespace zorvane
