#pragma once
// The station's command line as zorvane-station@.service runs it, read from the unit file
// (ZORVANE_STATION_UNIT) for tests that start the station the way systemd does.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

struct ServiceUnit {
    std::vector<std::string> args;  // ExecStart's arguments after "zorvane-cli station"
    std::string unsetPassword;      // the password credential when no password file is there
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
