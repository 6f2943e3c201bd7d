#pragma once
// A wire trace of one write: every port operation, one line each, as the front end sees it.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "link/port.h"

namespace zorvane::cli {

// Line format: "<microseconds since the trace began> <operation> <fields> took=<microseconds>us".
// Operations: open (with the settings applied or refused, or the failure), purge, write (asked,
// written and the bytes in hex), read (count and the bytes in hex, or failed), close.
class WireTrace {
  public:
    // Null when the file cannot be created.
    static std::unique_ptr<WireTrace> Create(const std::string& path);
    ~WireTrace();

    using Opener =
        std::function<std::unique_ptr<SerialPort>(const std::string&, uint32_t, PortOpenFailure*)>;

    // Opens the port (through the platform unless told otherwise) and wraps it so that every call
    // lands in the trace. The open line shows the settings applied, or the calls that the device
    // refused with the system's error or the server's answer, and what else opening did (low
    // latency, TCP_NODELAY).
    std::unique_ptr<SerialPort> OpenPort(const std::string& name, uint32_t readTimeoutMs,
                                         PortOpenFailure* failure,
                                         const Opener& open = zorvane::OpenPort);

    void Line(std::chrono::steady_clock::time_point at, std::chrono::steady_clock::duration took,
              const std::string& text);
    // Writes out what is buffered, so the trace can be followed live (once per block).
    void Flush();

  private:
    explicit WireTrace(FILE* file) : file_(file), start_(std::chrono::steady_clock::now()) {}
    FILE* file_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace zorvane::cli
