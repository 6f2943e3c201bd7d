#include "sim/event_log.h"

namespace zorvane {

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Field(const char* key, const std::string& jsonValue) {
    return std::string("\"") + key + "\":" + jsonValue;
}
std::string Field(const char* key, uint64_t value) {
    return Field(key, std::to_string(value));
}
std::string Event(const char* name) {
    return Field("event", JsonString(name));
}

}  // namespace

EventLog::~EventLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool EventLog::Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "w");
    return file_ != nullptr;
}

void EventLog::Write(const std::string& fields) {
    if (file_ != nullptr) {
        std::fprintf(file_, "{%s}\n", fields.c_str());
        std::fflush(file_);
    }
}

void EventLog::Start(const std::string& device) {
    Write(Event("start") + "," + Field("device", JsonString(device)));
}

void EventLog::Frame(std::span<const uint8_t> payload, bool crcOk) {
    std::string fields = Event("frame");
    if (!payload.empty()) {
        fields += "," + Field("command", payload[0]);
    }
    if (payload.size() >= 2) {
        fields += "," + Field("block", payload[1]);
    }
    fields += "," + Field("length", payload.size()) + "," +
              Field("crc", JsonString(crcOk ? "ok" : "bad"));
    Write(fields);
}

void EventLog::Dropped(DropReason reason) {
    Write(Event("dropped") + "," + Field("reason", JsonString(DropReasonName(reason))));
}

void EventLog::Ack(uint8_t block) {
    Write(Event("ack") + "," + Field("block", block));
}

void EventLog::End(ReceivedKind kind, size_t bytes) {
    Write(Event("end") + "," + Field("kind", JsonString(ReceivedKindName(kind))) + "," +
          Field("bytes", bytes));
}

void EventLog::Unsent() {
    Write(Event("unsent"));
}

void EventLog::Error(const std::string& path) {
    Write(Event("error") + "," + Field("path", JsonString(path)));
}

void EventLog::Hangup(uint32_t acknowledged) {
    Write(Event("hangup") + "," + Field("acknowledged", acknowledged));
}

void EventLog::Closed() {
    Write(Event("closed"));
}

void EventLog::Stopped() {
    Write(Event("stopped"));
}

}  // namespace zorvane
