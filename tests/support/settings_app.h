#pragma once
// A command line with options of each kind the station has (a string, a list, an integer with a
// range, a flag) and its settings file, for the tests and the fuzzer of that file.
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "station/station_config.h"

namespace zorvane {

struct SettingsApp {
    CLI::App app;
    std::string image, report, web, user;
    std::vector<std::string> ports;
    int settle = 500;
    bool quiet = false;
    CLI::Option* positional = nullptr;
    SettingsApp() {
        positional = app.add_option("FILE", image);
        AddConfigOption(app, *positional);
        app.add_option("--port", ports);
        app.add_option("--report", report);
        app.add_option("--web", web)->type_name("ADDRESS");
        app.add_option("--mqtt-user", user)->type_name("NAME");
        app.add_option("--settle", settle)->check(CLI::Range(0, 60000));
        app.add_flag("-q,--quiet", quiet);
    }
    // The error of reading path, empty when it was read.
    std::string Read(const std::string& path) {
        try {
            app.parse(std::vector<std::string>{path, "--config"});
        } catch (const CLI::ParseError& e) {
            return e.what();
        }
        return "";
    }
    // The same settings as other's.
    bool operator==(const SettingsApp& other) const {
        return image == other.image && report == other.report && web == other.web &&
               user == other.user && ports == other.ports && settle == other.settle &&
               quiet == other.quiet;
    }
};

}  // namespace zorvane
