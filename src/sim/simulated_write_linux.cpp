#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "writer/exit_codes.h"
#include "sim/simulated_write.h"
#include "multiwrite/temp_folder.h"
#include "image/image.h"
#include "sim/simulator.h"

namespace zorvane {

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Waits for the simulator to end after the closing command; a write that failed leaves it
// waiting for more, so it is stopped after a short grace.
void StopSimulator(pid_t pid) {
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

}  // namespace

int RunSimulatedWrite(const SimulatedWriteOptions& options) {
    std::error_code error;
    // What the controller received lands here; the folder goes with this object on every path.
    const std::unique_ptr<TempFolder> dir = TempFolder::Make("zorvane-sim", error);
    if (!dir) {
        std::fprintf(stderr, "zorvane-cli: temporary folder: %s\n", error.message().c_str());
        return EXIT_INTERNAL;
    }
    const std::filesystem::path received = dir->path() / "received.bin";

    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("zorvane-cli: pipe");
        return EXIT_INTERNAL;
    }
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The controller: its own process, as it would be its own device. It leaves by _exit
        // alone, so nothing of the parent's (the folder above) is undone here.
        close(pipeFds[0]);
        int code = SIM_EXIT_SETUP_FAILED;
        try {
            SimOptions sim;
            sim.once = true;
            sim.out = received.string();
            sim.announce = false;
            InstallStopSignals();
            Simulator simulator(sim);
            const bool started = simulator.Start();
            const std::string line = (started ? simulator.devicePath() : std::string()) + "\n";
            const bool told =
                write(pipeFds[1], line.data(), line.size()) == static_cast<ssize_t>(line.size());
            close(pipeFds[1]);
            if (started && told) {
                code = simulator.Serve();
            }
        } catch (...) {
        }
        _exit(code);
    }
    close(pipeFds[1]);
    std::string device;
    char c;
    while (pid > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') {
        device += c;
    }
    close(pipeFds[0]);
    if (device.empty()) {
        std::fprintf(stderr, "zorvane-cli: the simulated controller did not start.\n");
        if (pid > 0) {
            StopSimulator(pid);
        }
        return EXIT_INTERNAL;
    }
    if (options.announce) {
        std::fprintf(stderr, "Simulated controller on %s\n", device.c_str());
    }

    const int code = options.write(device);
    StopSimulator(pid);

    if (code == EXIT_OK) {
        // Compare what arrived with the bytes the write sent: the image as it loaded them.
        const std::optional<ImagePlan> plan = ValidateImage();
        const std::vector<uint8_t> image(ImageBuffer, ImageBuffer + (plan ? plan->byteCount : 0));
        const std::vector<uint8_t> got = ReadAll(received);
        if (got != image) {
            std::fprintf(stderr,
                         "The simulated controller received %zu bytes that differ from "
                         "the image's %zu.\n",
                         got.size(), image.size());
            return EXIT_WRITE_FAILED;
        }
        std::fprintf(stderr,
                     "The simulated controller received all %zu bytes, identical to the "
                     "image.\n",
                     got.size());
    }
    return code;
}

}  // namespace zorvane
