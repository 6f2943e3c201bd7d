/*
 * Writes an image to a controller over a serial port, block by block, each sent only after the one
 * before was acknowledged. WriteImage loads and validates the file, opens the port, runs SendBlock
 * for each block and ends with SendCommand, telling the front end of each stage. Frames go out
 * from FrameBuffer and replies come back into it, while the blocks are taken from ImageBuffer;
 * both are shared, so two writes must not overlap.
 */
#include "writer/writer.h"

#include <chrono>

#include "link/frame.h"
#include "link/protocol.h"

namespace zorvane {

const char* StatusText(WriteStatus status) {
    switch (status) {
        case WriteStatus::InvalidImage:
            return "Invalid flash file";
        case WriteStatus::CannotOpenPort:
            return "Cannot open COM port";
        case WriteStatus::Writing:
            return "Writing...";
        case WriteStatus::UpdatingFirmware:
            return "Updating firmware";
        case WriteStatus::WritingError:
            return "Writing...Error";
        case WriteStatus::UpdatingFirmwareError:
            return "Updating firmware...Error";
        case WriteStatus::WritingDone:
            return "Writing...Done";
        case WriteStatus::UpdatingFirmwareDone:
            return "Updating firmware...Done";
    }
    return "";
}

uint64_t SteadyNowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace {

// Sends the frame already encoded in FrameBuffer; a length of 0 or less fails with nothing sent.
// The purge comes before the write, since after it a quick reply to this very frame could be lost.
bool WriteFrame(SerialPort& port, int32_t frameLength) {
    if (frameLength <= 0) {
        return false;
    }
    port.PurgeInput();
    return port.WritePort(FrameBuffer, static_cast<size_t>(frameLength));
}

// Returns false so that a caller can note the reason and leave in one statement.
bool Fail(WriteFault* fault, WriteFault why) {
    if (fault) {
        *fault = why;
    }
    return false;
}

}  // namespace

bool SendBlock(SerialPort& port, uint8_t blockNumber, uint8_t command, const MonotonicClock& now,
               WriteFault* fault) {
    const int32_t frameLength = EncodeBlockFrame(
        command, blockNumber, ImageBuffer + static_cast<size_t>(blockNumber) * BLOCK_SIZE);
    if (!WriteFrame(port, frameLength)) {
        return Fail(fault, WriteFault::ShortWrite);
    }
    // The limit runs from the end of the write: with start at 5000, a read that ends at 14999
    // without an acknowledgement is followed by another, one that ends at 15000 is the last.
    const uint64_t start = now();
    for (;;) {
        size_t count = 0;
        // Each read begins at the front of the buffer and overwrites the frame just sent, so
        // sending the block again would need a new encoding.
        if (!port.ReadPort(FrameBuffer, FRAME_BUFFER_SIZE, count)) {
            return Fail(fault, WriteFault::HungUp);
        }
        if (count == 0) {
            return Fail(fault, WriteFault::NoReply);
        }
        // The acknowledgement counts only when one read delivered all three bytes together.
        if (count >= 3 && HoldsAck(FrameBuffer, count)) {
            return true;
        }
        // A peer that talks without ever acknowledging must not hold the write forever.
        if (now() - start >= ACK_WAIT_LIMIT_MS) {
            return Fail(fault, WriteFault::AckLimit);
        }
    }
}

bool SendCommand(SerialPort& port, const uint8_t* payload, int32_t length) {
    return WriteFrame(port, EncodeFrame(payload, length));
}

WriteResult WriteImage(WriteFrontEnd& frontEnd, const MonotonicClock& now) {
    WriteResult result;
    result.imageBytes = LoadImageFile(frontEnd.ImagePath());
    frontEnd.OnImageLoaded(result.imageBytes);
    const std::optional<ImagePlan> plan = ValidateImage();
    if (!plan) {
        result.status = WriteStatus::InvalidImage;
        frontEnd.SetStatus(result.status);
        return result;
    }
    frontEnd.OnPlan(*plan);

    std::unique_ptr<SerialPort> port = frontEnd.OpenPort(WRITE_TIMEOUT_MS);
    if (!port) {
        result.status = WriteStatus::CannotOpenPort;
        frontEnd.SetStatus(result.status);
        return result;
    }

    const bool program = plan->kind == ImageKind::Program;
    frontEnd.SetStatus(program ? WriteStatus::Writing : WriteStatus::UpdatingFirmware);
    // The error status is set in advance, so a failure below needs to add only its details; a
    // closing frame written in full replaces it.
    result.status = program ? WriteStatus::WritingError : WriteStatus::UpdatingFirmwareError;

    for (uint32_t block = 0; block < plan->blockCount; ++block) {
        if (!SendBlock(*port, static_cast<uint8_t>(block), plan->blockCommand, now,
                       &result.fault)) {
            // The port's error is taken before ClosePort, so that closing cannot replace it.
            result.systemError = port->LastError();
            result.block = block;
            frontEnd.SetStatus(result.status);
            port->ClosePort();
            return result;
        }
        frontEnd.OnBlockAcknowledged(block + 1, *plan);
    }

    // No reply is awaited for this frame: "Done" means that each block was acknowledged and the
    // closing frame was written in full.
    const uint8_t closing[1] = {CMD_END};
    // A closing frame that did not go out in full is a failed write, not one left "Writing...".
    if (SendCommand(*port, closing, 1)) {
        result.status = program ? WriteStatus::WritingDone : WriteStatus::UpdatingFirmwareDone;
    } else {
        result.fault = WriteFault::ShortWrite;
        result.systemError = port->LastError();
        result.closing = true;
    }
    frontEnd.SetStatus(result.status);
    port->ClosePort();
    return result;
}

}  // namespace zorvane
