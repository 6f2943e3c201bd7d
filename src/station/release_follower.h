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
    ReleaseFollower(const StationReleases& releases, const std::string& released, BoardImage& image,
                    StationStatus& status, ReleaseNews& news);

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

    const StationReleases& releases_;
    ReleaseKeeper keeper_;
    BoardImage& image_;
    StationStatus& status_;
    ReleaseNews& news_;
};

}  // namespace zorvane
