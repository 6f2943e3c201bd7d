// SerialPort over a POSIX tty: exclusive, binary, 38400 8N1 with parity and flow control kept.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "link/deadline.h"
#include "link/low_latency.h"
#include "link/port.h"
#include "link/port_posix_settings.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;

PortError ErrorKind(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
            return PortError::NotFound;
        case EACCES:
        case EPERM:
            return PortError::AccessDenied;
        case EBUSY:
        case EWOULDBLOCK:
            return PortError::Busy;
        default:
            return PortError::Other;
    }
}

class PosixPort final : public SerialPort {
  public:
    PosixPort(int fd, uint32_t readTimeoutMs, PortSetup setup, bool restoreLatency)
        : fd_(fd),
          readTimeoutMs_(readTimeoutMs),
          setup_(std::move(setup)),
          restoreLatency_(restoreLatency) {}
    ~PosixPort() override { ClosePort(); }

    void PurgeInput() override { tcflush(fd_, TCIFLUSH); }

    bool WritePort(const uint8_t* bytes, size_t length) override {
        // The descriptor is non-blocking: wait for room as a blocking write would, but no longer
        // than the read timeout, so a line held back by flow control fails instead of hanging.
        size_t done = 0;
        while (done < length) {
            ssize_t n = write(fd_, bytes + done, length - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                const int ready = poll(&p, 1, static_cast<int>(readTimeoutMs_));
                if (ready > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL))) {
                    continue;
                }
                lastError_ = ready < 0 ? errno : 0;  // 0: no room within the read timeout
                break;
            }
            lastError_ = n < 0 ? errno : 0;
            break;
        }
        return done == length;
    }

    bool ReadPort(uint8_t* buffer, size_t capacity, size_t& count) override {
        count = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
        while (count < capacity) {
            uint32_t wait = MsUntil(deadline);
            if (wait == 0) {
                return true;
            }
            // Before the first byte the total timeout rules; after it, more than the interval
            // of silence ends the read, as the Win32 read timeouts do.
            if (count > 0) {
                wait = std::min(wait, READ_INTERVAL_TIMEOUT_MS);
            }
            pollfd p{fd_, POLLIN, 0};
            int ready = poll(&p, 1, static_cast<int>(wait));
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                lastError_ = errno;
                return false;
            }
            if (ready == 0) {
                if (count > 0) {
                    return true;
                }
                continue;
            }
            if (p.revents & POLLIN) {
                ssize_t n = read(fd_, buffer + count, capacity - count);
                if (n > 0) {
                    count += static_cast<size_t>(n);
                    continue;
                }
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                lastError_ = n < 0 ? errno : 0;  // end of file or error: the device went away
                return false;
            }
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                lastError_ = 0;
                return false;
            }
        }
        return true;
    }

    void ClosePort() override {
        if (fd_ >= 0) {
            if (restoreLatency_) {
                RestoreLowLatency(fd_);
            }
            flock(fd_, LOCK_UN);
            ioctl(fd_, TIOCNXCL);
            close(fd_);
            fd_ = -1;
        }
    }

    PortSetup Setup() const override { return setup_; }
    uint32_t LastError() const override { return static_cast<uint32_t>(lastError_); }

  private:
    int fd_;
    uint32_t readTimeoutMs_;
    PortSetup setup_;
    bool restoreLatency_;
    int lastError_ = 0;
};

}  // namespace

void ApplyLineSettings(termios& tio) {
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | ISTRIP | INLCR | IGNCR | ICRNL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB);
    tio.c_cflag |= CS8;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
}

std::unique_ptr<SerialPort> OpenSerialPort(const std::string& name, uint32_t readTimeoutMs,
                                           PortOpenFailure* failure) {
    auto fail = [failure](int error) -> std::unique_ptr<SerialPort> {
        if (failure) {
            failure->error = ErrorKind(error);
            failure->systemCode = static_cast<uint32_t>(error);
        }
        return nullptr;
    };
    if (name.empty()) {
        return fail(ENOENT);
    }
    int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(errno);
    }
    // Held exclusively: TIOCEXCL stops other openers (root aside), flock stops cooperating ones.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
        int error = errno;
        close(fd);
        return fail(error);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        return fail(error == EWOULDBLOCK ? EBUSY : error);
    }
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        int error = errno;
        close(fd);
        return fail(error);  // not a terminal: no serial port behind the name
    }
    ApplyLineSettings(tio);
    // A refused setting does not fail the open, as with a COM port; the trace tells.
    PortSetup setup;
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        setup.refused.push_back({"tcsetattr", static_cast<uint32_t>(errno)});
    }
    const LowLatency latency = RequestLowLatency(fd);
    setup.notes = std::string("low_latency=") + LowLatencyName(latency.state);
    if (latency.state == LowLatencyState::Refused) {
        setup.refused.push_back({"TIOCSSERIAL", latency.systemCode});
    }
    return std::make_unique<PosixPort>(fd, readTimeoutMs, std::move(setup),
                                       latency.state == LowLatencyState::Set);
}

}  // namespace zorvane
