/*
 * Turns a byte stream into frames, one Push per byte. Outside a frame, Hunt looks for the start
 * marker; inside, Push removes the stuffing into content_ and copies the bytes as they came into
 * raw_, until Finish splits off the CRC or Drop discards the frame. afterEscape_ serves both
 * states, so each change of state has to leave it right for the next byte.
 */
#include "sim/decoder.h"

#include "link/crc16.h"
#include "link/frame.h"

namespace zorvane {

namespace {
constexpr uint8_t START_SECOND = FRAME_START >> 8;  // 0x89
constexpr uint8_t END_SECOND = FRAME_END >> 8;      // 0x95
}  // namespace

const char* DropReasonName(DropReason reason) {
    switch (reason) {
        case DropReason::None:
            return "none";
        case DropReason::Restart:
            return "restart";
        case DropReason::Escape:
            return "escape";
        case DropReason::Overflow:
            return "overflow";
        case DropReason::Short:
            return "short";
    }
    return "unknown";
}

DecodeEvent FrameDecoder::Push(uint8_t byte) {
    if (!inFrame_) {
        return Hunt(byte);
    }
    // This cannot run past raw_: content stops at MAX_CONTENT, each content byte takes at most two
    // raw bytes, and the markers take four.
    raw_[rawLength_++] = byte;
    if (afterEscape_) {
        afterEscape_ = false;
        // AA 00 on the wire stands for one content byte AA.
        if (byte == 0x00) {
            if (contentLength_ == MAX_CONTENT) {
                return Drop(DropReason::Overflow);
            }
            content_[contentLength_++] = ESCAPE_BYTE;
            return DecodeEvent::None;
        }
        if (byte == END_SECOND) {
            return Finish();
        }
        if (byte == START_SECOND) {
            return Begin(DropReason::Restart);
        }
        // The byte after a bad escape may itself open a marker, so hunt from it.
        Drop(DropReason::Escape);
        // Drop cleared afterEscape_, so this call cannot begin a frame and its result can be
        // ignored. In AA AA 89 the second AA drops the frame and is remembered here, and 89 then
        // starts a new one.
        Hunt(byte);
        return DecodeEvent::Dropped;
    }
    if (byte == ESCAPE_BYTE) {
        afterEscape_ = true;
        return DecodeEvent::None;
    }
    if (contentLength_ == MAX_CONTENT) {
        return Drop(DropReason::Overflow);
    }
    content_[contentLength_++] = byte;
    return DecodeEvent::None;
}

DecodeEvent FrameDecoder::Hunt(uint8_t byte) {
    // Read before afterEscape_ is overwritten with the state for the next byte.
    const bool marker = afterEscape_ && byte == START_SECOND;
    afterEscape_ = byte == ESCAPE_BYTE;
    return marker ? Begin(DropReason::None) : DecodeEvent::None;
}

DecodeEvent FrameDecoder::Begin(DropReason cut) {
    inFrame_ = true;
    afterEscape_ = false;
    contentLength_ = 0;
    raw_[0] = FRAME_START & 0xFF;
    raw_[1] = START_SECOND;
    rawLength_ = 2;
    dropReason_ = cut;
    return DecodeEvent::Started;
}

DecodeEvent FrameDecoder::Drop(DropReason reason) {
    inFrame_ = false;
    afterEscape_ = false;
    dropReason_ = reason;
    return DecodeEvent::Dropped;
}

DecodeEvent FrameDecoder::Finish() {
    inFrame_ = false;
    if (contentLength_ < 2) {
        return Drop(DropReason::Short);
    }
    // The last two content bytes are the CRC, low byte first: content 07 34 12 is payload 07 with
    // CRC 0x1234. A mismatch still returns Frame, so the caller has to ask crcOk().
    payloadLength_ = contentLength_ - 2;
    receivedCrc_ =
        static_cast<uint16_t>(content_[payloadLength_] | (content_[payloadLength_ + 1] << 8));
    computedCrc_ = Crc16(content_.data(), payloadLength_);
    return DecodeEvent::Frame;
}

}  // namespace zorvane
