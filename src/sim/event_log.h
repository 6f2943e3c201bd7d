#pragma once
// The simulated controller's event log: one JSON object a line, one method per event.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/controller.h"
#include "sim/decoder.h"

namespace zorvane {

// Flushed per line, so a test can read the log while the simulator runs. Without Open, or after
// a failed one, every event is dropped quietly.
class EventLog {
  public:
    EventLog() = default;
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;
    ~EventLog();

    // Creates (or empties) the file at path; false when it cannot, errno telling why.
    bool Open(const std::string& path);

    void Start(const std::string& device);
    // A decoded frame: its command and block number as far as the payload holds them.
    void Frame(std::span<const uint8_t> payload, bool crcOk);
    void Dropped(DropReason reason);
    void Ack(uint8_t block);
    void End(ReceivedKind kind, size_t bytes);
    // A reply that the line refused for as long as the simulator waits.
    void Unsent();
    // The out file that could not be written.
    void Error(const std::string& path);
    void Hangup(uint32_t acknowledged);
    // (Device mode) the peer hung up.
    void Closed();
    // A signal ended the run.
    void Stopped();

  private:
    void Write(const nlohmann::ordered_json& event);

    std::FILE* file_ = nullptr;
};

}  // namespace zorvane
