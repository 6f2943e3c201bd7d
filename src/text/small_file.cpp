#include "text/small_file.h"

#include <filesystem>
#include <system_error>

#include "text/system_error.h"
#include "text/utf8_path.h"

namespace zorvane {

namespace {

std::string SizeText(size_t bytes) {
    constexpr size_t mib = 1024 * 1024;
    return bytes % mib == 0 ? std::to_string(bytes / mib) + " MiB"
                            : std::to_string(bytes) + " bytes";
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& path, std::string& text,
                                         size_t maxBytes) {
    // Looked at before it is opened: opening a serial device would already move its lines.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(Utf8Path(path), error);
    if (!error && std::filesystem::is_directory(status)) {
        return std::string("is a directory");
    }
    const std::string notRegular = "is not a regular file (a FIFO, a device or a socket)";
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return notRegular;
    }
    uint32_t systemError = 0;
    switch (ReadRegularFile(path, maxBytes, text, systemError)) {
        case SmallFileRead::Read:
            return std::nullopt;
        case SmallFileRead::NotRegular:
            return notRegular;
        case SmallFileRead::TooLarge:
            return "is larger than " + SizeText(maxBytes);
        case SmallFileRead::Failed:
            break;
    }
    return ": " + SystemErrorMessage(systemError);
}

}  // namespace zorvane
