#pragma once
// The image read once and given to each port of the production line as a private copy.

#include <memory>
#include <string>
#include <vector>

#include "cli/temp_folder.h"

namespace zorvane::cli {

// Every port gets the same bytes even when the file changes meanwhile, and the writers, each of
// which opens its image unshared, never turn one another away. The copies live in a temporary
// folder of their own, removed with this object.
class ImageCopies {
  public:
    // Fills paths with one copy per port; otherwise says why on stderr and gives the exit code.
    int Make(const std::string& image, size_t count, std::vector<std::string>& paths);

  private:
    std::unique_ptr<TempFolder> folder_;
};

}  // namespace zorvane::cli
