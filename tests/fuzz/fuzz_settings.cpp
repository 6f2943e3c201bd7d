// libFuzzer target: any bytes as a station's settings file. Nothing crashes, hangs or reaches
// undefined behaviour in the TOML reader; a file is read or refused as a usage error, and what was
// read, written by --print-config, reads back to the same settings.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "station/station_config.h"
#include "support/settings_app.h"

using namespace zorvane;

namespace {

std::string Written(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(text.data(), 1, text.size(), file) == text.size());
    Check(std::fclose(file) == 0);
    return path;
}

}  // namespace

// The one file each input is written to, removed when the run ends.
struct ScratchFile {
    std::string path = "/tmp/zorvane-fuzz-settings-" + std::to_string(getpid());
    ~ScratchFile() { std::remove(path.c_str()); }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    static const ScratchFile scratch;
    const std::string& path = scratch.path;
    SettingsApp first;
    if (!first.Read(Written(path, std::string(reinterpret_cast<const char*>(bytes), size)))
             .empty()) {
        return 0;
    }
    std::string text, error;
    if (!StationConfigText(first.app, *first.positional, text, error)) {
        return 0;  // a value that is not UTF-8 cannot be written
    }
    SettingsApp again;
    Check(again.Read(Written(path, text)).empty());
    Check(again == first);
    return 0;
}
