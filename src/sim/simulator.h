#pragma once
// The simulated controller's line: a pseudo-terminal (or an existing device) served by the
// decoder and the controller model. POSIX only; zorvane-sim and zorvane-cli --simulate run it.

#include <cstdint>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "sim/decoder.h"
#include "sim/event_log.h"
#include "sim/noise.h"
#include "sim/reply.h"

namespace zorvane {

constexpr int SIM_EXIT_SETUP_FAILED = 1;  // the line could not be opened or served

struct SimOptions {
    std::string link;
    std::string device;
    std::string out;
    std::string log;
    bool once = false;
    ControllerFaults faults;
    ReplyOptions reply;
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
    // Sends a reply plan's bursts, timed from the frame's arrival; false when one did not go out
    // (refused by the line, or a signal cut the wait).
    bool SendReply(const ReplyPlan& plan, int64_t arrivedNs);
    // Sends a burst that started at fromNs, paced like the line.
    bool Send(const std::vector<uint8_t>& bytes, int64_t fromNs);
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
    ChatterPlan chatter_;
    int64_t nextChatter_ = 0;
    bool hangupPending_ = false;
    int64_t hangupAt_ = 0;
    bool peerGone_ = false;
};

// SIGTERM, SIGINT and SIGHUP end Serve() cleanly (the --link symlink removed).
void InstallStopSignals();

}  // namespace zorvane
