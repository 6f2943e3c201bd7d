// libFuzzer target: any bytes as a station's settings file. Nothing crashes, hangs or reaches
// undefined behaviour in the TOML reader; a file is read or refused as a usage error, and what was
// read, written by --print-config, reads back to the same settings.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "station/station_config.h"

using namespace zorvane;

namespace {

// Options of each kind the station has: a string, a list, an integer with a range, a flag.
struct Settings {
    CLI::App app;
    std::string image, report, user;
    std::vector<std::string> ports;
    int settle = 500;
    bool quiet = false;
    CLI::Option* positional = nullptr;
    Settings() {
        positional = app.add_option("FILE", image);
        AddConfigOption(app, *positional);
        app.add_option("--port", ports);
        app.add_option("--report", report);
        app.add_option("--mqtt-user", user)->type_name("NAME");
        app.add_option("--settle", settle)->check(CLI::Range(0, 60000));
        app.add_flag("-q,--quiet", quiet);
    }
    bool Read(const std::string& path) {
        try {
            app.parse(std::vector<std::string>{path, "--config"});
        } catch (const CLI::ParseError&) {
            return false;
        }
        return true;
    }
};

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
    Settings first;
    if (!first.Read(Written(path, std::string(reinterpret_cast<const char*>(bytes), size)))) {
        return 0;
    }
    std::string text, error;
    if (!StationConfigText(first.app, *first.positional, text, error)) {
        return 0;  // a value that is not UTF-8 cannot be written
    }
    Settings again;
    Check(again.Read(Written(path, text)));
    Check(again.image == first.image && again.report == first.report && again.user == first.user &&
          again.ports == first.ports && again.settle == first.settle && again.quiet == first.quiet);
    return 0;
}
