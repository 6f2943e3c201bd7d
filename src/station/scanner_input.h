#pragma once
// Labels from a barcode scanner in its USB-serial (CDC) mode, read from its own serial port
// instead of standard input, so that a station that runs as a service can scan. The scanner
// unplugged is waited for and taken up again when it comes back, each said once.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/station.h"

namespace zorvane {

class ScannerInput final : public StationInput {
  public:
    // Starts reading port (a device path or a link to one; COMn on Windows) on a thread of its
    // own; the station's stop requests are the process's (stop_requests.h).
    explicit ScannerInput(std::string port);
    // Ends the reading within one read timeout.
    ~ScannerInput() override;

    int StopRequests() override;
    int TakeEnters() override { return 0; }
    // The scanner's whole lines so far; a scanner never ends the input: true.
    bool TakeLines(std::vector<std::string>& lines) override;
    std::optional<ScannerNews> TakeScannerNews() override;

  private:
    void Read();
    // Waits for the next look at an absent port; false once asked to end.
    bool Pause();
    void Say(std::string text);
    void SetConnected(bool connected);

    const std::string port_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool ending_ = false;
    bool connected_ = false;
    std::vector<std::string> lines_;  // whole lines not yet taken
    std::vector<std::string> said_;   // news not yet taken
    std::thread reader_;              // last: started once the rest is there
};

}  // namespace zorvane
