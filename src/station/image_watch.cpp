#include "station/image_watch.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "image/image.h"
#include "records/sha256.h"
#include "text/utf8_path.h"

namespace zorvane {

// What the station and its watcher share; the watcher keeps it alive when it outlives the
// station's object.
struct ImageWatch::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool ended = false;
    std::atomic<Finding> finding{Finding::Same};
};

namespace {

namespace fs = std::filesystem;

// What a stat says of a regular file: when neither changes, its bytes are taken as unchanged.
struct Stamp {
    std::uintmax_t size = 0;
    fs::file_time_type time;
    bool operator==(const Stamp&) const = default;
};

// The first 64 KiB of a file, as a write reads it; nullopt when it cannot be read.
std::optional<std::string> FileSha256(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(IMAGE_BUFFER_SIZE);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        return std::nullopt;
    }
    return Sha256Hex(bytes.data(), static_cast<size_t>(in.gcount()));
}

// One look; seen is the stamp of the file last found to hold the loaded bytes.
ImageWatch::Finding Look(const fs::path& path, const std::string& sha256,
                         std::optional<Stamp>& seen) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) {
        return ImageWatch::Finding::Unreadable;
    }
    if (!fs::is_regular_file(status)) {
        return ImageWatch::Finding::Changed;  // a FIFO or a device is never the image loaded
    }
    Stamp now;
    now.size = fs::file_size(path, error);
    if (!error) {
        now.time = fs::last_write_time(path, error);
    }
    if (error) {
        return ImageWatch::Finding::Unreadable;
    }
    if (seen && *seen == now) {
        return ImageWatch::Finding::Same;
    }
    const std::optional<std::string> digest = FileSha256(path);
    if (!digest) {
        return ImageWatch::Finding::Unreadable;
    }
    if (*digest != sha256) {
        return ImageWatch::Finding::Changed;
    }
    seen = now;
    return ImageWatch::Finding::Same;
}

}  // namespace

ImageWatch::ImageWatch(std::string path, std::string sha256, std::chrono::milliseconds interval)
    : shared_(std::make_shared<Shared>()) {
    try {
        watcher_ = std::thread([shared = shared_, path = Utf8Path(path), sha256, interval] {
            std::optional<Stamp> seen;
            std::unique_lock<std::mutex> lock(shared->mutex);
            while (!shared->wake.wait_for(lock, interval, [&] { return shared->stop; })) {
                lock.unlock();
                const Finding finding = Look(path, sha256, seen);
                lock.lock();
                if (finding != Finding::Same) {
                    shared->finding = finding;
                    break;
                }
            }
            shared->ended = true;
            shared->wake.notify_all();
        });
    } catch (const std::system_error&) {
        // Without a thread the file is not watched; the boards still get the loaded image.
    }
}

ImageWatch::~ImageWatch() {
    if (!watcher_.joinable()) {
        return;
    }
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    shared_->wake.notify_all();
    // A look in progress ends within moments on a healthy file system.
    const bool ended = shared_->wake.wait_for(lock, std::chrono::milliseconds(200),
                                              [&] { return shared_->ended; });
    lock.unlock();
    if (ended) {
        watcher_.join();
    } else {
        watcher_.detach();
    }
}

ImageWatch::Finding ImageWatch::Latest() const {
    return shared_->finding.load();
}

}  // namespace zorvane
