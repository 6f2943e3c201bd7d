#pragma once
// The image read once and given to each port of the production line as a private copy.

#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "multiwrite/temp_folder.h"

namespace zorvane {

// Every port gets the same bytes even when the file changes meanwhile, and the writers, each of
// which opens its image unshared, never turn one another away. The copies live in a temporary
// folder of their own, removed with this object.
class ImageCopies {
  public:
    // Fills paths with one copy per port; otherwise gives the exit code and says why in message.
    // EXIT_FILE_ERROR alone means the image could not be read; after any other outcome
    // ImageBuffer holds the image, and ImageBytes() says how much of it the file gave.
    int Make(const std::string& image, size_t count, std::vector<std::string>& paths,
             std::string& message);

    // The same for an image given as bytes (a signed release's), named name in the copies.
    int Make(const std::vector<uint8_t>& image, const std::string& name, size_t count,
             std::vector<std::string>& paths, std::string& message);

    size_t ImageBytes() const { return imageBytes_; }

  private:
    // One copy of ImageBuffer per port, named name.
    int Copy(const std::string& name, size_t count, std::vector<std::string>& paths,
             std::string& message);

    std::unique_ptr<TempFolder> folder_;
    size_t imageBytes_ = 0;
};

}  // namespace zorvane
