#pragma once
// The production station: a bay per port that writes the controller put on it by itself, once,
// and waits for it to be taken off (or, for fixtures whose adapter is always there, for Enter).
// Each write runs in a writer process of its own, as several ports do; the image is read and
// validated once, at start, and every board gets exactly those bytes. A station that follows
// signed releases changes its image between boards only: a write ends with the image it began.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "release/release_file.h"
#include "station/bay_names.h"
#include "station/release_inbox.h"
#include "station/station_state.h"
#include "station/unit_pattern.h"
#include "station/unit_values.h"
#include "records/records_file.h"

namespace zorvane {

enum class StationStart { Plug, Enter };

// Following signed releases instead of an image file: the image is the newest release taken from
// topic, kept in the file kept so that a start without the broker writes it too.
struct StationReleases {
    std::string topic;
    std::vector<ReleaseKey> keys;  // a release must be signed by one of them
    std::string kept;
    std::string report;  // the station's report: its records witness the releases taken
    std::shared_ptr<ReleaseInbox> inbox;  // filled by whoever receives the topic
};

struct StationOptions {
    std::string image;                        // the image file; empty when releases are followed
    std::optional<StationReleases> releases;  // instead of an image file
    std::vector<StationBay> bays;
    std::chrono::milliseconds settle{500};
    StationStart start = StationStart::Plug;
    uint32_t count = 0;    // stop once this many boards have passed; 0: never
    std::string released;  // the released image's SHA-256: another image is refused; empty: any
    RecordsFile* records = nullptr;  // one record per board written, null for none
    // --unit scan: every write waits for its unit's label, a line of standard input each.
    bool unitScan = false;
    std::shared_ptr<const UnitPattern> unitPattern;  // a whole label must match it; null: none
    bool unitRepeat = false;                         // a unit already written may be written again
    // Where each unit field's value comes from (--unit-value), and the file that keeps what was
    // taken (beside the report); a release whose fields lack a source is refused.
    std::vector<UnitValueSource> unitValues;
    std::string unitValuesState;
};

// What the operator sees; called from the station's own thread only.
class StationView {
  public:
    virtual ~StationView() = default;
    // Something happened at a bay: "board found", "writing", "passed in 20.4 s",
    // "failed: <why>", "removed".
    virtual void BayEvent(const BayStatus& bay, const std::string& text) = 0;
    // News for the whole station (the image file changed on disk, a record that was lost, the
    // station stopping).
    virtual void Notice(const std::string& text) = 0;
    // The state after a change, and once a second, to redraw from.
    virtual void Refresh(const StationState& state) = 0;
    // When the station stops.
    virtual void Summary(const StationState& state) = 0;
};

// A barcode scanner on a serial port of its own (--scanner): whether it is open now, and what
// happened to it since the last look ("unplugged", "back"), each said once.
struct ScannerNews {
    std::string port;
    bool connected = false;
    std::vector<std::string> said;
};

// What reaches the station from outside while it runs.
class StationInput {
  public:
    virtual ~StationInput() = default;
    // Stop requests so far (Ctrl-C, SIGTERM): the first lets the writes in progress finish, the
    // second cuts them.
    virtual int StopRequests() = 0;
    // Enter presses since the last call; -1 once standard input has ended.
    virtual int TakeEnters() = 0;
    // --unit scan: the lines typed since the last call, each without its CR/LF, into lines;
    // false once standard input has ended and every line has been taken.
    virtual bool TakeLines(std::vector<std::string>& lines) = 0;
    // The scanner the lines come from, when they come from a serial port rather than standard
    // input; nullopt for standard input.
    virtual std::optional<ScannerNews> TakeScannerNews() { return std::nullopt; }
};

class Station {
  public:
    // Locks the bays' ports for the station's life (bay_lock.h), loads and validates the image,
    // checks it against the released digest and makes the writers' copies, before any bay is
    // touched. Null otherwise, with the exit code (1 a bay in use by another station, 2 invalid
    // or not the released image, 3 file error, 6 internal) and why. Following releases, the kept
    // release is judged instead; without one the station waits for a release and writes nothing.
    static std::unique_ptr<Station> Prepare(const StationOptions& options, int& exitCode,
                                            std::string& message);
    ~Station();

    // Shared with whoever shows the station (the board).
    StationStatus& Status();

    // Runs the bays until stopped or until count boards have passed; the exit code: 0, or 5 when
    // a second stop request cut writes, 3 when a record could not be appended.
    int Run(StationView& view, StationInput& input);

  private:
    class Impl;
    explicit Station(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// "passed in 20.4 s" and the like: seconds with one decimal.
std::string SecondsText(double seconds);

}  // namespace zorvane
