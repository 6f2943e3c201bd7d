/*
 * Writes what happens in the simulation as one JSON object per line. Each method builds its object
 * from Event and passes it to Write, which does nothing while no file is open, so callers need not
 * check whether a log was asked for.
 */
#include "sim/event_log.h"

#include "text/json_line.h"

namespace zorvane {

namespace {

OrderedJson Event(const char* name) {
    return {{"event", name}};
}

}  // namespace

EventLog::~EventLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool EventLog::Open(const std::string& path) {
    // Mode "w" empties a log left by an earlier run.
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void EventLog::Write(const OrderedJson& event) {
    if (file_ != nullptr) {
        std::fprintf(file_, "%s\n", JsonLine(event).c_str());
        // Flushed after each line, so that a reader can follow along and the lines survive if the
        // process is killed.
        std::fflush(file_);
    }
}

void EventLog::Start(const std::string& device) {
    OrderedJson event = Event("start");
    event["device"] = device;
    Write(event);
}

void EventLog::Frame(std::span<const uint8_t> payload, bool crcOk) {
    OrderedJson event = Event("frame");
    // The fields depend on the length: a lone closing command logs command 7 and length 1 but no
    // block. With a bad CRC they are logged as received and may be wrong.
    if (!payload.empty()) {
        event["command"] = payload[0];
    }
    if (payload.size() >= 2) {
        event["block"] = payload[1];
    }
    event["length"] = payload.size();
    event["crc"] = crcOk ? "ok" : "bad";
    Write(event);
}

void EventLog::Dropped(DropReason reason) {
    OrderedJson event = Event("dropped");
    event["reason"] = DropReasonName(reason);
    Write(event);
}

void EventLog::Ack(uint8_t block) {
    OrderedJson event = Event("ack");
    event["block"] = block;
    Write(event);
}

void EventLog::End(ReceivedKind kind, size_t bytes) {
    OrderedJson event = Event("end");
    // TakeImage resets the controller's kind, so a caller has to read kind() before it, or "none"
    // is logged.
    event["kind"] = ReceivedKindName(kind);
    event["bytes"] = bytes;
    Write(event);
}

void EventLog::Unsent() {
    Write(Event("unsent"));
}

void EventLog::Error(const std::string& path) {
    OrderedJson event = Event("error");
    event["path"] = path;
    Write(event);
}

void EventLog::Hangup(uint32_t acknowledged) {
    OrderedJson event = Event("hangup");
    event["acknowledged"] = acknowledged;
    Write(event);
}

void EventLog::Closed() {
    Write(Event("closed"));
}

void EventLog::Stopped() {
    Write(Event("stopped"));
}

}  // namespace zorvane
