#pragma once
// The releases that came on a station's release topic, handed from the broker's thread to the
// station's, which judges them between two boards. A message larger than any release is never
// put here: only its size is, for the station to say.

#include <cstddef>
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

    // A message dropped unread for its size.
    void PutOversize(size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        oversize_.push_back(size);
    }

    // The sizes of the messages dropped since the last call, oldest first.
    std::vector<size_t> TakeOversize() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(oversize_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
    std::vector<size_t> oversize_;
};

}  // namespace zorvane
