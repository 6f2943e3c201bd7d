#pragma once
// The releases that came on a station's release topic, handed from the broker's thread to the
// station's, which judges them between two boards.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorvane {

class ReleaseInbox {
  public:
    void Put(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.push_back(std::move(text));
    }

    // Every text put since the last call, oldest first.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(texts_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace zorvane
