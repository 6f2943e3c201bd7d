// board-harness [ADDRESS [SECONDS]]: the board over a station of two make-believe bays that go
// round their cycle by themselves (the second one's controller never answers), for looking at the
// page in a browser without a station or simulators. Prints the board's address, then serves it
// for SECONDS (default 600).
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "board/board.h"
#include "records/host_name.h"
#include "records/write_record.h"

using namespace zorvane;
using Clock = std::chrono::system_clock;

namespace {

// With BLOCK_TIME, a write takes 13 x 300 ms, about 3.9 s.
constexpr uint32_t BLOCKS = 13;
constexpr std::chrono::milliseconds BLOCK_TIME{300};

// The bays are named by position, the size before the push plus one: A1, then A2. They share
// state.started as since, and their other fields keep their defaults.
StationState TwoBays() {
    StationState state;
    state.image.path = "samples/firmware.bin";
    state.image.sha256 = "eca2149d7e4e402666f522f5419cb2f3dae7659e19b1b0fc26e49af01c23ed7e";
    state.image.plan = ImagePlan{ImageKind::Firmware, 3280, CMD_FIRMWARE_BLOCK, BLOCKS};
    state.image.bytes = 3280;
    state.started = Clock::now();
    for (const char* port : {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                             "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"}) {
        BayStatus bay;
        bay.name = "A" + std::to_string(state.bays.size() + 1);
        bay.port = port;
        bay.blocks = BLOCKS;
        bay.since = state.started;
        state.bays.push_back(bay);
    }
    return state;
}

// Adds the record of a finished write by formatting it and parsing the text back, so the board
// gets the fields as FormatRecord() writes them. The seconds run from started to now, so it is
// called right after the result is known.
void Record(StationStatus& status, size_t bay, Clock::time_point started, uint32_t acknowledged,
            const std::string& text, int exitCode) {
    WriteRecord record;
    record.time = started;
    record.host = HostName();
    record.port = status.Snapshot().bays[bay].port;
    record.bay = status.Snapshot().bays[bay].name;
    record.image = "samples/firmware.bin";
    record.sha256 = status.Snapshot().image.sha256;
    record.plan = status.Snapshot().image.plan;
    record.acknowledged = acknowledged;
    record.status = text;
    record.exitCode = exitCode;
    record.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    status.AddRecord(nlohmann::ordered_json::parse(FormatRecord(record)));
}

// Changes the bay within one Update(), so its counter and the station's move together. Passed and
// Failed count on each call, so a result is set once per board.
void SetBay(StationStatus& status, size_t bay, BayState state, uint32_t block,
            const std::string& text) {
    status.Update([&](StationState& s) {
        BayStatus& b = s.bays[bay];
        if (b.state != state) {
            // since moves just when the state changes: the thirteen block updates within Writing
            // leave it where the write began.
            b.since = Clock::now();
        }
        b.state = state;
        b.block = block;
        // An empty text keeps the last result showing while the bay waits and writes again.
        if (!text.empty()) {
            b.status = text;
        }
        if (state == BayState::Passed) {
            ++b.passed;
            ++s.passed;
        } else if (state == BayState::Failed) {
            ++b.failed;
            ++s.failed;
        }
    });
}

// One board on one bay: plugged, written (or not answered), pulled.
void Cycle(StationStatus& status, size_t bay, bool silent) {
    const Clock::time_point started = Clock::now();
    SetBay(status, bay, BayState::Writing, 0, "");
    if (silent) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::string reason = "Updating firmware...Error: no reply within 2000 ms";
        SetBay(status, bay, BayState::Failed, 0, reason);
        Record(status, bay, started, 0, "Updating firmware...Error", 5);
    } else {
        for (uint32_t block = 1; block <= BLOCKS; ++block) {
            std::this_thread::sleep_for(BLOCK_TIME);
            SetBay(status, bay, BayState::Writing, block, "");
        }
        SetBay(status, bay, BayState::Passed, BLOCKS, "Updating firmware...Done");
        Record(status, bay, started, BLOCKS, "Updating firmware...Done", 0);
    }
    // A silent bay's cycle takes 2 + 3 + 2 = 7 s, a writing one about 3.9 + 3 + 2 = 8.9 s.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    SetBay(status, bay, BayState::Waiting, 0, "");
    std::this_thread::sleep_for(std::chrono::seconds(2));
}

}  // namespace

int main(int argc, char** argv) {
    WebAddress address{"127.0.0.1", 0};
    std::string error;
    if (argc > 1 && !ParseWebAddress(argv[1], address, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto seconds = std::chrono::seconds(argc > 2 ? std::stoi(argv[2]) : 600);
    // Declared before the board, so that it is destroyed after it.
    StationStatus status{TwoBays()};
    const auto board = Board::Start(address, status, error);
    if (!board) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", board->Url().c_str());
    // A piped stdout is buffered in full: unflushed, the address might not show until the end.
    std::fflush(stdout);
    // Checked between cycles, so a cycle that has begun runs to its end past this time.
    const auto end = std::chrono::steady_clock::now() + seconds;
    std::thread second([&] {
        while (std::chrono::steady_clock::now() < end) {
            Cycle(status, 1, true);
            std::this_thread::sleep_for(std::chrono::seconds(3));
        }
    });
    while (std::chrono::steady_clock::now() < end) {
        Cycle(status, 0, false);
    }
    // The thread uses status and end by reference, so it has to finish before main() leaves.
    second.join();
    return 0;
}
