#pragma once
// The image the boards get: an image file read and judged once at start, or a release taken.
// A write holds the one it began with until its record is made, whatever the station takes
// meanwhile, so the image is shared, never changed in place.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "multiwrite/image_copies.h"
#include "records/write_record.h"
#include "release/release_file.h"
#include "station/image_watch.h"
#include "station/station_state.h"

namespace zorvane {

struct LoadedImage {
    ImageCopies copies;
    std::vector<std::string> paths;  // one copy per bay
    std::string name;                // the file as given, or the release's name
    std::string sha256;
    ImagePlan plan{};
    std::optional<RecordRelease> release;
    std::optional<UtcSeconds> validUntil;  // a release's end, when it has one
    // A release's unit fields and its image's bytes: each board gets these with its own values
    // set (UnitImage); no fields: the copies as they are.
    std::vector<UnitField> fields;
    std::vector<uint8_t> bytes;
};

// The image of one unit: image's bytes with its values set and the CRC made again, judged as
// any image is, written to path (the bay's file for this write); its SHA-256 into sha256. Empty,
// or why not.
std::string UnitImage(const LoadedImage& image, const FieldValues& values, const std::string& path,
                      std::string& sha256);

class BoardImage {
  public:
    BoardImage(size_t bays, StationStatus& status) : bays_(bays), status_(status) {}

    // The image file, read and judged once; against released (a SHA-256) unless that is empty.
    // False with the exit code (2 invalid or not the released image, 3 file error, 6 internal)
    // and why.
    bool LoadFile(const std::string& path, const std::string& released, int& exitCode,
                  std::string& message);

    // The bays' copies of release's image into made; why not, or empty.
    std::string Make(const Release& release, std::shared_ptr<const LoadedImage>& made) const;

    // The image of every board started from now on, in the state too.
    void Use(std::shared_ptr<const LoadedImage> image);
    // No image: no board is started until another is used; alongside changes the state in the
    // same update, so no view sees one without the other.
    void Clear(const std::function<void(StationState&)>& alongside);

    // Null while there is none (waiting for a first release).
    const std::shared_ptr<const LoadedImage>& Current() const { return image_; }

    // The image file on disk is compared with the bytes loaded, from now on.
    void WatchFile(std::chrono::milliseconds interval);
    // Once, when the file on disk no longer holds the bytes loaded: what to say; empty otherwise.
    std::string FileNews();

  private:
    const size_t bays_;
    StationStatus& status_;
    std::string path_;  // the image file; empty when releases are followed
    std::shared_ptr<const LoadedImage> image_;
    std::unique_ptr<ImageWatch> watch_;
    bool changeTold_ = false;
};

}  // namespace zorvane
