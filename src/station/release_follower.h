#pragma once
// Following signed releases: the kept release judged at start, each release offered on the topic
// judged between two boards, and a release whose time is over no longer started. What is taken
// becomes the boards' image; what is refused is said and stays in the state for the board.

#include <memory>
#include <string>
#include <vector>

#include "release/release_keeper.h"
#include "station/board_image.h"
#include "station/station.h"
#include "station/station_state.h"
#include "station/unit_values.h"

namespace zorvane {

// Where the follower's news goes: Say for the log and console, Alert for a refusal that the
// board shows for a while too.
class ReleaseNews {
  public:
    virtual ~ReleaseNews() = default;
    virtual void Say(const std::string& text) = 0;
    virtual void Alert(const std::string& text) = 0;
};

class ReleaseFollower {
  public:
    // released: the released image's SHA-256 that every release must hold; empty for any.
    // values: the sources a release's unit fields need, one each, or it is refused (fields).
    ReleaseFollower(const StationReleases& releases, const std::string& released, BoardImage& image,
                    const UnitValues& values, StationStatus& status, ReleaseNews& news);

    // At start: the release kept from before, judged again.
    void LoadKept();
    // The releases that came since the last look, judged in order; between two boards.
    void Follow();

    // "waiting for a release on TOPIC"
    std::string WaitingText() const;

  private:
    void StopExpired();
    std::string ExpiredWaiting() const;
    void Switch(std::shared_ptr<const LoadedImage> made, const std::string& how);
    void Refuse(const std::string& text);
    // The release's image for the boards into made, unless its fields lack a source (missing
    // says so then); why not, or empty.
    std::string Make(const Release& release, std::shared_ptr<const LoadedImage>& made,
                     std::string& missing);

    const StationReleases& releases_;
    ReleaseKeeper keeper_;
    BoardImage& image_;
    const UnitValues& values_;
    StationStatus& status_;
    ReleaseNews& news_;
};

}  // namespace zorvane
