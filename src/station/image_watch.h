#pragma once
// Whether the image file on disk still holds the bytes the station loaded at start, looked at on
// a thread of its own: a path that blocks (a FIFO, a hung network share) holds up that thread
// alone, never the bays, the board or a stop request.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace zorvane {

class ImageWatch {
  public:
    enum class Finding { Same, Changed, Unreadable };

    // Looks at path every interval from now on: a stat first (a path that is no regular file has
    // changed), the SHA-256 of what a write reads only when the size or modification time is
    // new, compared with sha256. It stops at the first finding other than Same.
    ImageWatch(std::string path, std::string sha256, std::chrono::milliseconds interval);
    // Never waits long for a watcher held up in the file system: that one is left to end by
    // itself, or with the process.
    ~ImageWatch();
    ImageWatch(const ImageWatch&) = delete;
    ImageWatch& operator=(const ImageWatch&) = delete;

    // The latest finding, at once; Same until a look has shown otherwise.
    Finding Latest() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread watcher_;
};

}  // namespace zorvane
