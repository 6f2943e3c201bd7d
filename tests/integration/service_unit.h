#pragma once
// The station's command line as zorvane-station@.service runs it, read from the unit file
// (ZORVANE_STATION_UNIT) for tests that start the station the way systemd does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct ServiceUnit {
    std::vector<std::string> args;  // ExecStart's arguments after "zorvane-cli station"
    std::string unsetPassword;      // the password credential when no password file is there
    // Where the instance line3 keeps each (ServiceRoot).
    std::string config, credential, records;
};

// values: the text each specifier, variable or path of the unit stands for here ("%i", "%S",
// "${CREDENTIALS_DIRECTORY}", "/etc/zorvane/").
inline ServiceUnit ReadServiceUnit(const std::map<std::string, std::string>& values) {
    ServiceUnit unit;
    std::ifstream file(ZORVANE_STATION_UNIT);
    const std::string execStart = "ExecStart=", setPassword = "SetCredential=mqtt-password:";
    std::string command;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(execStart, 0) == 0) {
            command = line.substr(execStart.size());
        } else if (line.rfind(setPassword, 0) == 0) {
            unit.unsetPassword = line.substr(setPassword.size());
        }
    }
    // systemd's C escapes, of which the unset credential uses one.
    for (size_t at; (at = unit.unsetPassword.find("\\n")) != std::string::npos;) {
        unit.unsetPassword.replace(at, 2, "\n");
    }
    for (const auto& [name, value] : values) {
        for (size_t at; (at = command.find(name)) != std::string::npos;) {
            command.replace(at, name.size(), value);
        }
    }
    std::istringstream words(command);
    for (std::string word; words >> word;) {
        unit.args.push_back(word);
    }
    EXPECT_GE(unit.args.size(), 2u) << "ExecStart in " << ZORVANE_STATION_UNIT << ": " << command;
    if (unit.args.size() >= 2) {
        EXPECT_EQ(unit.args[0], "/usr/bin/zorvane-cli");
        EXPECT_EQ(unit.args[1], "station");
        unit.args.erase(unit.args.begin(), unit.args.begin() + 2);
    }
    return unit;
}

// The instance line3 with dir standing for the system: /etc/zorvane in dir/etc, the state folder
// in dir/state and the credentials in dir/credentials, made as systemd makes them before it
// starts the station.
inline ServiceUnit ServiceRoot(const std::filesystem::path& dir) {
    ServiceUnit unit = ReadServiceUnit({
        {"%i", "line3"},
        {"%S", (dir / "state").string()},
        {"${CREDENTIALS_DIRECTORY}", (dir / "credentials").string()},
        {"/etc/zorvane/", (dir / "etc").string() + "/"},
    });
    std::filesystem::create_directories(dir / "state" / "zorvane" / "line3");
    std::filesystem::create_directories(dir / "etc");
    std::filesystem::create_directories(dir / "credentials");
    unit.config = (dir / "etc" / "line3.toml").string();
    unit.credential = (dir / "credentials" / "mqtt-password").string();
    unit.records = (dir / "state" / "zorvane" / "line3" / "records.jsonl").string();
    return unit;
}
