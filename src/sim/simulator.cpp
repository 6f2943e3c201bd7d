#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/simulator.h"

namespace zorvane {

namespace {

constexpr int64_t IDLE_POLL_NS = 5 * NS_PER_MS;  // wait after a hangup seen in pty mode
constexpr int64_t EXIT_PAUSE_NS = 100 * NS_PER_MS;
constexpr int64_t WRITE_LIMIT_NS = 2000 * NS_PER_MS;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Sleeps until a CLOCK_MONOTONIC deadline; false when a signal asked the program to stop.
bool SleepUntil(int64_t deadlineNs) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    while (!g_stop) {
        const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        if (rc == 0) {
            return true;
        }
        if (rc != EINTR) {
            return !g_stop;
        }
    }
    return false;
}

bool SetRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        return false;
    }
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Replaces the out file in one step, so a reader never sees it half written.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temp = path + ".tmp." + std::to_string(getpid());
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    // An empty image has no data pointer to hand to fwrite.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) != 0 || !written || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}
}  // namespace

bool Simulator::OpenPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        std::perror("zorvane-sim: pseudo-terminal");
        return false;
    }
    const char* name = ptsname(master_);
    if (name == nullptr) {
        std::perror("zorvane-sim: ptsname");
        return false;
    }
    devicePath_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0 || !SetRaw(slave_)) {
        std::perror("zorvane-sim: slave side");
        return false;
    }
    // Our own slave keeps the tty alive, so an exclusive mode a writer set would outlive it and
    // refuse the next writer (unless root); watching opens and closes lets us clear it.
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0) {
        close(watch_);
        watch_ = -1;
    }
    if (!options_.link.empty()) {
        struct stat st {};
        if (lstat(options_.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            unlink(options_.link.c_str());
        }
        if (symlink(name, options_.link.c_str()) != 0) {
            std::fprintf(stderr, "zorvane-sim: cannot link %s: %s\n", options_.link.c_str(),
                         std::strerror(errno));
            return false;
        }
        linked_ = true;
    }
    return true;
}

bool Simulator::OpenDevice() {
    devicePath_ = options_.device;
    master_ = open(devicePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || !SetRaw(master_)) {
        std::fprintf(stderr, "zorvane-sim: cannot open %s: %s\n", devicePath_.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

bool Simulator::Start() {
    // A paced line keeps time to the microsecond; the kernel's default 50 us of timer slack
    // would add up over hundreds of frames.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (!options_.log.empty() && !log_.Open(options_.log)) {
        std::fprintf(stderr, "zorvane-sim: cannot open log %s: %s\n", options_.log.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (!(options_.device.empty() ? OpenPty() : OpenDevice())) {
        return false;
    }
    // Non-blocking, so chatter to a line nobody reads can never stall the loop.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    log_.Start(devicePath_);
    if (options_.announce) {
        std::printf("%s\n", devicePath_.c_str());
        std::fflush(stdout);
    }
    return true;
}

void Simulator::CloseLine() {
    // The link goes while the terminal is still ours: once closed, its number may go to another
    // simulator, whose link of the same name this one must not remove.
    if (linked_) {
        unlink(options_.link.c_str());
        linked_ = false;
    }
    for (int* fd : {&master_, &slave_, &watch_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void Simulator::OnOpensAndCloses() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(watch_, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) {
                ++writerOpens_;
            } else if ((event->mask & IN_CLOSE) && writerOpens_ > 0) {
                --writerOpens_;
            }
            if (event->mask & IN_Q_OVERFLOW) {
                writerOpens_ = 0;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (writerOpens_ == 0) {
        ioctl(slave_, TIOCNXCL);
    }
}

bool Simulator::SendReply(const ReplyPlan& plan, int64_t arrivedNs) {
    int64_t previous = arrivedNs;
    for (const ReplyChunk& chunk : plan.chunks) {
        const int64_t start = previous + chunk.pauseNs;
        if (chunk.pauseNs > 0 && !SleepUntil(start)) {
            return false;
        }
        if (!Send(chunk.bytes, start)) {
            return false;
        }
        previous = NowNs();
    }
    return true;
}

bool Simulator::Send(const std::vector<uint8_t>& bytes, int64_t fromNs) {
    if (options_.paceBaud != 0) {
        // The burst's last byte cannot arrive before the line has carried all of it, counted
        // from when the burst started (not from when this process got round to it).
        if (!SleepUntil(fromNs + static_cast<int64_t>(bytes.size()) * ByteNs())) {
            return false;
        }
    }
    size_t done = 0;
    const int64_t limit = NowNs() + WRITE_LIMIT_NS;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && NowNs() < limit) {
            pollfd out{master_, POLLOUT, 0};
            poll(&out, 1, 10);
            continue;
        }
        peerGone_ = !options_.device.empty() && n < 0 && errno == EIO;
        return false;
    }
    return true;
}

void Simulator::Chatter() {
    std::vector<uint8_t> bytes(chatter_.burstBytes);
    noise_.Fill(bytes);
    // Best effort: chatter that finds the line full is simply lost, as on a real wire.
    if (write(master_, bytes.data(), bytes.size()) < 0 && errno == EIO &&
        !options_.device.empty()) {
        peerGone_ = true;
    }
    nextChatter_ = NowNs() + chatter_.periodNs;
}

int Simulator::HangUp() {
    log_.Hangup(controller_.acknowledged());
    CloseLine();
    SleepUntil(NowNs() + EXIT_PAUSE_NS);
    return 0;
}

Simulator::Step Simulator::OnFrame() {
    const int64_t byteNs = ByteNs();
    int64_t arrived = NowNs();
    if (byteNs != 0) {
        arrived = frameStart_ + static_cast<int64_t>(decoder_.raw().size()) * byteNs;
        lineFree_ = arrived;
        if (!SleepUntil(arrived)) {
            return Step::Exit;
        }
    }
    const auto payload = decoder_.payload();
    log_.Frame(payload, decoder_.crcOk());

    const Reply reply = controller_.OnFrame(payload, decoder_.crcOk());
    const ReplyPlan plan = ComposeReply(options_.reply, reply, decoder_.raw(), noise_);
    const bool sent = SendReply(plan, arrived);
    if (g_stop || peerGone_) {
        return Step::Exit;
    }
    if (reply.ack && sent) {
        log_.Ack(reply.block);
    } else if (!sent) {
        // Only a pseudo-terminal that nobody has read for seconds refuses bytes this long.
        log_.Unsent();
    }

    if (plan.hangupNs) {
        hangupPending_ = true;
        hangupAt_ = NowNs() + *plan.hangupNs;
    }
    if (plan.chatter) {
        chattering_ = true;
        chatter_ = *plan.chatter;
        Chatter();
    }
    if (reply.kind == FrameKind::End) {
        const ReceivedKind kind = controller_.kind();
        const std::vector<uint8_t> image = controller_.TakeImage();
        if (!options_.out.empty() && !WriteFileAtomically(options_.out, image)) {
            std::fprintf(stderr, "zorvane-sim: cannot write %s: %s\n", options_.out.c_str(),
                         std::strerror(errno));
            log_.Error(options_.out);
        }
        log_.End(kind, image.size());
        if (options_.once) {
            return Step::Exit;
        }
    }
    return Step::Continue;
}

Simulator::Step Simulator::OnBytes(const uint8_t* bytes, size_t count, int64_t readTime) {
    for (size_t i = 0; i < count; ++i) {
        switch (decoder_.Push(bytes[i])) {
            case DecodeEvent::None:
                break;
            case DecodeEvent::Started:
                // A writer that starts a new frame has given up on the chatter's block.
                chattering_ = false;
                frameStart_ = std::max(readTime, lineFree_);
                if (decoder_.dropReason() != DropReason::None) {
                    log_.Dropped(decoder_.dropReason());
                }
                break;
            case DecodeEvent::Dropped:
                log_.Dropped(decoder_.dropReason());
                break;
            case DecodeEvent::Frame:
                if (OnFrame() == Step::Exit || hangupPending_) {
                    // Whatever follows a hangup's frame is never read.
                    return hangupPending_ ? Step::Continue : Step::Exit;
                }
                break;
        }
    }
    return Step::Continue;
}

int Simulator::Serve() {
    const bool ptyMode = options_.device.empty();
    uint8_t buffer[4096];
    while (!g_stop) {
        const int64_t now = NowNs();
        if (hangupPending_ && now >= hangupAt_) {
            return HangUp();
        }
        int64_t waitNs = -1;
        if (chattering_) {
            waitNs = std::max<int64_t>(0, nextChatter_ - now);
        }
        if (hangupPending_) {
            waitNs = waitNs < 0 ? hangupAt_ - now : std::min(waitNs, hangupAt_ - now);
        }
        // Round up so a wait of a fraction of a millisecond does not turn into a spin.
        const int timeoutMs =
            waitNs < 0 ? -1 : static_cast<int>((waitNs + NS_PER_MS - 1) / NS_PER_MS);
        pollfd fds[2] = {{master_, POLLIN, 0}, {watch_, POLLIN, 0}};
        const int ready = poll(fds, watch_ >= 0 ? 2 : 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("zorvane-sim: poll");
            return SIM_EXIT_SETUP_FAILED;
        }
        if (watch_ >= 0 && (fds[1].revents & POLLIN)) {
            OnOpensAndCloses();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                if (hangupPending_) {
                    // The writer has read the last acknowledgement and sent on: go dead now.
                    return HangUp();
                }
                if (OnBytes(buffer, static_cast<size_t>(n), NowNs()) == Step::Exit) {
                    break;
                }
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            } else if (ptyMode) {
                // Cannot last while we hold the slave; wait rather than spin if it ever does.
                SleepUntil(NowNs() + IDLE_POLL_NS);
            } else {
                peerGone_ = true;
            }
        }
        if (peerGone_) {
            break;
        }
        if (chattering_ && NowNs() >= nextChatter_) {
            Chatter();
        }
    }
    if (peerGone_) {
        log_.Closed();
    } else if (g_stop) {
        log_.Stopped();
    }
    CloseLine();
    return 0;
}

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &action, nullptr);  // no SA_RESTART: poll and sleeps return at once
    }
}

}  // namespace zorvane
