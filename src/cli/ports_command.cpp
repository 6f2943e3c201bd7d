// zorvane-cli ports: the serial ports of this machine.
#include <cstdio>

#include "cli/command.h"
#include "link/ports.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

// Registers the subcommand and pairs it with the code that runs it. A device is one line, with a
// tab between name and detail, and no tab when the detail is empty. With no devices nothing is
// printed and the result is still EXIT_OK.
Command AddPortsCommand(CLI::App& app) {
    auto* ports = app.add_subcommand("ports", "List the serial ports of this machine");
    return {ports, [] {
                for (const SerialDevice& device : ListSerialPorts()) {
                    if (device.detail.empty()) {
                        std::printf("%s\n", device.name.c_str());
                    } else {
                        std::printf("%s\t%s\n", device.name.c_str(), device.detail.c_str());
                    }
                }
                return static_cast<int>(EXIT_OK);
            }};
}

}  // namespace zorvane::cli
