#pragma once
// The write operation shared by every front end: load, validate, open, blocks, closing command.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image/image.h"
#include "link/port.h"

namespace zorvane {

constexpr uint32_t WRITE_TIMEOUT_MS = 2000;
// Longest wait for one block's acknowledgement while the peer keeps sending other bytes; checked
// after every read, so the block ends at the latest one read timeout later.
constexpr uint32_t ACK_WAIT_LIMIT_MS = 10000;

enum class WriteStatus {
    InvalidImage,
    CannotOpenPort,
    Writing,
    UpdatingFirmware,
    WritingError,
    UpdatingFirmwareError,
    WritingDone,
    UpdatingFirmwareDone,
};

// The exact text the operator sees for a status.
const char* StatusText(WriteStatus status);

// Why a write ended "...Error", for front ends that explain it.
enum class WriteFault {
    None,
    NoReply,     // a read stayed silent for the whole read timeout
    HungUp,      // a read failed: the device hung up or went away
    ShortWrite,  // the port did not take the whole frame
    AckLimit,    // ACK_WAIT_LIMIT_MS passed while the controller kept sending other bytes
};

struct WriteResult {
    WriteStatus status = WriteStatus::InvalidImage;
    WriteFault fault = WriteFault::None;
    uint32_t systemError = 0;  // the port's last system error, for HungUp and ShortWrite
    uint32_t block = 0;        // the block that failed
    bool closing = false;      // the closing command failed, after every block went through
    size_t imageBytes = 0;     // what the image file gave; ImageBuffer holds them after the write
};

// Milliseconds from a steady clock; tests pass their own.
using MonotonicClock = std::function<uint64_t()>;
uint64_t SteadyNowMs();

// Sends block blockNumber of ImageBuffer with command and waits for ACK_SEQUENCE in one read.
// False when the frame was not written in full, a read failed, a read stayed silent for the read
// timeout, or ACK_WAIT_LIMIT_MS passed without an acknowledgement; fault (if given) says which.
bool SendBlock(SerialPort& port, uint8_t blockNumber, uint8_t command,
               const MonotonicClock& now = SteadyNowMs, WriteFault* fault = nullptr);

// Sends a short command frame without waiting for a reply; true when every byte was written.
bool SendCommand(SerialPort& port, const uint8_t* payload, int32_t length);

// What the write needs from the program that runs it.
class WriteFrontEnd {
  public:
    virtual ~WriteFrontEnd() = default;
    // Full path of the image file (empty when none was chosen).
    virtual std::string ImagePath() = 0;
    // Opens the chosen port with the given read timeout; null when it cannot be opened.
    virtual std::unique_ptr<SerialPort> OpenPort(uint32_t readTimeoutMs) = 0;
    virtual void SetStatus(WriteStatus status) = 0;
    // Called after each acknowledged block; blocks counts them from 1.
    virtual void OnBlockAcknowledged(uint32_t /*blocks*/, const ImagePlan& /*plan*/) {}
    // Called once the file is in ImageBuffer (bytes of it), before it is validated.
    virtual void OnImageLoaded(size_t /*bytes*/) {}
    // Called once the plan is known, before the port is opened.
    virtual void OnPlan(const ImagePlan& /*plan*/) {}
};

// Runs one whole write and returns the final status, with the reason when it ended "...Error". A
// file error leaves as CFileException before the port is touched; anything the front end's
// OnImageLoaded or OpenPort throws leaves likewise.
WriteResult WriteImage(WriteFrontEnd& frontEnd, const MonotonicClock& now = SteadyNowMs);

}  // namespace zorvane
