/*
 * Turns an image file or a release into a LoadedImage, with a path for each bay, a digest and a
 * write plan, and makes the separate image of a unit that carries its own values. LoadFile
 * publishes what it loads through Use, while Make only hands its result back. WatchFile has an
 * effect only after a successful LoadFile, and FileNews then reports what the watch finds.
 */
#include "station/board_image.h"

#include <utility>

#include "text/file_stream.h"

#include "records/sha256.h"
#include "writer/writer.h"
#include "writer/exit_codes.h"

namespace zorvane {

bool BoardImage::LoadFile(const std::string& path, const std::string& released, int& exitCode,
                          std::string& message) {
    path_ = path;
    auto loaded = std::make_shared<LoadedImage>();
    exitCode = loaded->copies.Make(path, bays_, loaded->paths, message);
    // Stops before the digest and the check, which both work on the process-wide image buffer.
    if (exitCode == EXIT_FILE_ERROR) {
        return false;
    }
    // Of the file's bytes as read here: the bytes every board gets.
    const std::optional<std::string> sha256 = Sha256Hex(ImageBuffer, loaded->copies.ImageBytes());
    const std::optional<ImagePlan> plan = ValidateImage();
    if (exitCode != EXIT_OK) {
        return false;
    }
    if (!plan) {
        message = StatusText(WriteStatus::InvalidImage);
        exitCode = EXIT_INVALID_IMAGE;
        return false;
    }
    if (!sha256) {
        message = "Cannot compute the SHA-256 of " + path + ".";
        exitCode = EXIT_INTERNAL;
        return false;
    }
    if (!released.empty()) {
        message = ReleaseMismatch(path, sha256, released);
        if (!message.empty()) {
            exitCode = EXIT_INVALID_IMAGE;
            return false;
        }
    }
    loaded->name = path;
    loaded->sha256 = *sha256;
    loaded->plan = *plan;
    // Reached only once every check has passed, so a refused file leaves the current image in
    // place.
    Use(std::move(loaded));
    return true;
}

// Returns the reason for a failure, or an empty string with made set; made is untouched on
// failure. The digest is the one the release states, not one computed here.
std::string BoardImage::Make(const Release& release,
                             std::shared_ptr<const LoadedImage>& made) const {
    auto loaded = std::make_shared<LoadedImage>();
    std::string message;
    const int code =
        loaded->copies.Make(release.image, "release.bin", bays_, loaded->paths, message);
    const std::optional<ImagePlan> plan = ValidateImage();
    if (code != EXIT_OK || !plan) {
        return code != EXIT_OK ? message : StatusText(WriteStatus::InvalidImage);
    }
    loaded->name = release.name;
    loaded->sha256 = release.sha256;
    loaded->plan = *plan;
    loaded->release = RecordRelease{release.name, release.sequence, release.sha256};
    loaded->validUntil = release.validUntil;
    // UnitImage starts from these bytes, so they are kept only when there are fields to set.
    if (!release.unitFields.empty()) {
        loaded->fields = release.unitFields;
        loaded->bytes = release.image;
    }
    made = std::move(loaded);
    return {};
}

std::string UnitImage(const LoadedImage& image, const FieldValues& values, const std::string& path,
                      std::string& sha256) {
    // The writers' process-wide buffer is theirs: one unit's image is made in a buffer of its
    // own, as large as the image check reads.
    std::vector<uint8_t> buffer(IMAGE_BUFFER_SIZE, 0);
    // The bytes must fit in IMAGE_BUFFER_SIZE; the rest of the buffer stays zero.
    std::copy(image.bytes.begin(), image.bytes.end(), buffer.begin());
    std::string error;
    if (!SetUnitValues(buffer.data(), image.plan, image.fields, values, error)) {
        return error;
    }
    // Taken after the values are set and without the padding: for a 1000-byte image, 1000 bytes
    // are hashed and written.
    const std::optional<std::string> digest = Sha256Hex(buffer.data(), image.bytes.size());
    if (!digest) {
        return "the SHA-256 of the unit's image cannot be made";
    }
    FILE* file = OpenFileStream(path, "wb");
    const bool written = file != nullptr && std::fwrite(buffer.data(), 1, image.bytes.size(),
                                                        file) == image.bytes.size();
    // fclose comes before the test of written, so the file is closed after a short write too, and
    // a failed flush counts as a failure.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
        return "the unit's image cannot be written to " + path;
    }
    // Set only on success; until then the caller keeps the digest it passed in.
    sha256 = *digest;
    return {};
}

// The image must not be null. A write in progress holds its own shared pointer, so replacing the
// image does not take it away.
void BoardImage::Use(std::shared_ptr<const LoadedImage> image) {
    image_ = std::move(image);
    const LoadedImage& loaded = *image_;
    status_.Update([&](StationState& state) {
        state.image = {loaded.name, loaded.sha256, loaded.plan, loaded.plan.byteCount};
    });
}

void BoardImage::Clear(const std::function<void(StationState&)>& alongside) {
    image_.reset();
    status_.Update([&](StationState& state) {
        state.image = {};
        // Runs within the same update, so the caller's change goes in together with the emptied
        // image.
        alongside(state);
    });
}

void BoardImage::WatchFile(std::chrono::milliseconds interval) {
    // Only LoadFile sets path_, so an image made from a release is not watched.
    if (!path_.empty() && image_) {
        watch_ = std::make_unique<ImageWatch>(path_, image_->sha256, interval);
    }
}

std::string BoardImage::FileNews() {
    if (changeTold_ || !watch_) {
        return {};
    }
    const ImageWatch::Finding finding = watch_->Latest();
    if (finding == ImageWatch::Finding::Same) {
        return {};
    }
    // The news is given once; later calls return an empty string.
    changeTold_ = true;
    return path_ +
           (finding == ImageWatch::Finding::Changed ? " has changed on disk"
                                                    : " can no longer be read") +
           "; every board still gets the image loaded at start (SHA-256 " + image_->sha256 + ").";
}

}  // namespace zorvane
