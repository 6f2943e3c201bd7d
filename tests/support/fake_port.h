#pragma once
// A serial port that replays scripted reads and records everything done to it.

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "link/port.h"

struct ScriptedRead {
    bool ok = true;
    std::vector<uint8_t> bytes;  // empty: a silent read that ran into the total timeout
};

struct PortScript {
    std::deque<ScriptedRead> reads;  // once used up, every read is silent
    size_t acceptPerWrite = SIZE_MAX;
    uint64_t readMs = 12;  // time one read with data takes
    uint64_t silentReadMs = 2000;
    uint64_t clock = 0;
    std::vector<std::string> events;            // "purge", "write 264", "read 3", "close"
    std::vector<std::vector<uint8_t>> written;  // each write's bytes, as asked
    int closes = 0;
    uint32_t lastError = 0;  // what the port reports as the system error of a failed call
};

class FakePort final : public zorvane::SerialPort {
  public:
    explicit FakePort(std::shared_ptr<PortScript> script) : s_(std::move(script)) {}

    void PurgeInput() override { s_->events.push_back("purge"); }

    bool WritePort(const uint8_t* bytes, size_t length) override {
        s_->written.emplace_back(bytes, bytes + length);
        s_->events.push_back("write " + std::to_string(length));
        return std::min(length, s_->acceptPerWrite) == length;
    }

    bool ReadPort(uint8_t* buffer, size_t capacity, size_t& count) override {
        count = 0;
        if (s_->reads.empty()) {
            s_->clock += s_->silentReadMs;
            s_->events.push_back("read 0");
            return true;
        }
        ScriptedRead r = std::move(s_->reads.front());
        s_->reads.pop_front();
        count = std::min(capacity, r.bytes.size());
        if (count > 0) {
            std::memcpy(buffer, r.bytes.data(), count);
        }
        s_->clock += count ? s_->readMs : s_->silentReadMs;
        s_->events.push_back(r.ok ? "read " + std::to_string(count) : "read failed");
        return r.ok;
    }

    void ClosePort() override {
        ++s_->closes;
        s_->events.push_back("close");
    }

    uint32_t LastError() const override { return s_->lastError; }

  private:
    std::shared_ptr<PortScript> s_;
};
