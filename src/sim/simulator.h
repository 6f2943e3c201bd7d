#pragma once
// The simulated controller's line: a pseudo-terminal (or an existing device) served by the
// decoder and the controller model. POSIX only; zorvane-sim and zorvane-cli --simulate run it.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/decoder.h"

namespace zorvane {

constexpr int SIM_EXIT_SETUP_FAILED = 1;  // the line could not be opened or served
constexpr int64_t NS_PER_MS = 1000000;

// One JSON object per line, flushed at once so a test can read it while the simulator runs.
class EventLog {
  public:
    ~EventLog() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }
    bool Open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "w");
        return file_ != nullptr;
    }
    void Write(const std::string& fields) {
        if (file_ != nullptr) {
            std::fprintf(file_, "{%s}\n", fields.c_str());
            std::fflush(file_);
        }
    }

  private:
    std::FILE* file_ = nullptr;
};

struct SimOptions {
    std::string link;
    std::string device;
    std::string out;
    std::string log;
    bool once = false;
    bool echo = false;
    ControllerFaults faults;
    uint32_t noise = 0;
    int64_t splitAckNs = -1;  // negative: the acknowledgement goes out whole
    int64_t ackDelayNs = 0;
    uint32_t paceBaud = 0;  // 0: bytes move as fast as the pseudo-terminal takes them
    bool announce = true;   // print the device as the first line on stdout
};
class Simulator {
  public:
    explicit Simulator(const SimOptions& options)
        : options_(options), controller_(options.faults) {}
    ~Simulator() { CloseLine(); }

    // Opens the line and announces it; false with a message on stderr when that fails.
    bool Start();
    // Serves frames until --once ends it, a hangup, a signal or (device mode) the peer's hangup.
    int Serve();
    // The device a writer should open, once Start succeeded.
    const std::string& devicePath() const { return devicePath_; }

  private:
    enum class Step { Continue, Exit };

    bool OpenPty();
    bool OpenDevice();
    void CloseLine();
    void OnOpensAndCloses();
    Step OnBytes(const uint8_t* bytes, size_t count, int64_t readTime);
    Step OnFrame();
    // Logs the partial frame the decoder just discarded, with its reason.
    void LogDropped();
    // Sends a reply that started at fromNs (now when negative), paced like the line.
    bool Send(std::vector<uint8_t> bytes, int64_t fromNs = -1);
    void Chatter();
    int HangUp();
    int64_t ByteNs() const {
        return options_.paceBaud == 0 ? 0 : int64_t{10} * 1000000000 / options_.paceBaud;
    }

    SimOptions options_;
    FrameDecoder decoder_;
    Controller controller_;
    NoiseSource noise_;
    EventLog log_;
    int master_ = -1;
    int slave_ = -1;  // held in pty mode so the master never reads EIO between writers
    int watch_ = -1;  // inotify on the slave: tells when the last writer closed it
    int writerOpens_ = 0;
    std::string devicePath_;
    bool linked_ = false;
    int64_t frameStart_ = 0;
    int64_t lineFree_ = 0;  // when the paced line finished delivering the previous frame
    bool chattering_ = false;
    int64_t nextChatter_ = 0;
    bool hangupPending_ = false;
    int64_t hangupAt_ = 0;
    bool peerGone_ = false;
};

// SIGTERM, SIGINT and SIGHUP end Serve() cleanly (the --link symlink removed).
void InstallStopSignals();

}  // namespace zorvane
