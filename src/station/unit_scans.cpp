/*
 * Decides for each scanned line whether it names a unit to write, and pairs the accepted labels
 * with boards. Take is the way in: it refuses a line with a reason, starts it at once on a free
 * bay, or queues it in labels_, depending on the start mode. Give then hands the queue out to the
 * waiting boards, and Show copies what is left into the shared state. Started and Ended have to be
 * reported back, as labels_ judges later scans by them.
 */
#include "station/unit_scans.h"

#include <algorithm>
#include <utility>

#include "records/unit_label.h"

namespace zorvane {

UnitScans::UnitScans(std::shared_ptr<const UnitPattern> pattern, bool repeat, StationStart start,
                     std::chrono::milliseconds settle, StationStatus& status)
    : labels_(std::move(pattern), repeat), start_(start), settle_(settle), status_(status) {}

void UnitScans::Take(const std::vector<std::string>& lines, bool stopping,
                     const std::string& noImage, ScanBays& bays) {
    for (const std::string& line : lines) {
        const std::string label = LabelOfLine(line);
        if (label.empty()) {
            continue;
        }
        std::string refused;
        if (stopping) {
            // Checked even though the scan is refused anyway: the message shows the label as it
            // is, and one that is no label has to go through RefusedScan to be escaped.
            const std::string problem = UnitLabelProblem(label);
            refused = problem.empty() ? "Label " + label + " refused: the station is stopping."
                                      : RefusedScan(label, problem);
        } else if (!noImage.empty()) {
            refused = "Label " + label + " refused: " + noImage + ".";
        } else if (start_ == StationStart::Enter) {
            // Problem only asks and queues nothing: in this mode a label is written now or
            // refused, never kept for later. The bay is tried last because that starts a write.
            refused = labels_.Problem(label);
            if (refused.empty() && !bays.StartOnFreeBay(label)) {
                refused = "Label " + label +
                          " refused: no bay is free (every bay is writing or has no port).";
            }
        } else {
            refused = labels_.Scan(label);
            if (refused.empty()) {
                // The operator's confirmation, and the log's trace of every scan.
                bays.Notice("Label " + label + " queued for the next board.");
            }
        }
        if (!refused.empty()) {
            bays.Alert(refused);
        }
    }
    if (stopping) {
        // The queue stays empty from here on, as stopping lets no scan in, so the operator is told
        // once.
        const std::vector<std::string> dropped = labels_.Drop();
        if (!dropped.empty()) {
            std::string list;
            for (const std::string& label : dropped) {
                list += (list.empty() ? "" : ", ") + label;
            }
            bays.Alert(
                "The station is stopping: the labels that waited for a board are "
                "dropped, their units not written: " +
                list + ".");
        }
    } else if (start_ == StationStart::Plug && noImage.empty()) {
        // Runs even when no line came, since a board may have appeared or settled since the last
        // call.
        Give(bays);
    }
    // Last, so that labels handed out or dropped in this call are already gone from the list
    // shown.
    Show();
}

// The oldest waiting board takes the first queued label once settled; the boards a label is
// queued for settle meanwhile, the others ask for a scan.
void UnitScans::Give(ScanBays& bays) {
    std::vector<WaitingBoard> waiting = bays.Waiting();
    std::stable_sort(
        waiting.begin(), waiting.end(),
        [](const WaitingBoard& a, const WaitingBoard& b) { return a.since < b.since; });
    const auto now = std::chrono::steady_clock::now();
    size_t next = 0;  // the queued label this board gets, counted from the oldest
    for (const WaitingBoard& board : waiting) {
        // Each Take shortens the queue while next stays 0. With two labels and three boards, a
        // settled first board takes one (one left), an unsettled second is matched with the other
        // (next becomes 1), and the third finds 1 < 1 false and asks for a scan.
        if (next < labels_.Queued()) {
            // Take gives out the oldest label, which is this board's only while next is 0.
            if (next == 0 && now - board.since >= settle_) {
                bays.Start(board.bay, labels_.Take());
                continue;
            }
            ++next;
            if (board.state != BayState::Settling) {
                bays.Show(board.bay, BayState::Settling, {});
            }
        } else if (board.state != BayState::Scan) {
            bays.Show(board.bay, BayState::Scan, "scan label");
        }
    }
}

// Only on a change: every update wakes the views.
void UnitScans::Show() {
    const std::vector<std::string> queued(labels_.Queue().begin(), labels_.Queue().end());
    if (queued != shown_) {
        shown_ = queued;
        status_.Update([&](StationState& state) { state.labels = queued; });
    }
}

}  // namespace zorvane
