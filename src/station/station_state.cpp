/*
 * Turns the station's state into JSON and guards the one copy of it that threads share. Writers go
 * through Update or AddRecord, which change the state or the records under the lock of changes_
 * and then count the change, so that a waiting reader learns of it. Readers get copies made under
 * the same lock and can format them at leisure without holding up the station. A reader that
 * passes the version from SnapshotWithVersion on to WaitForChange misses no change made in
 * between.
 */
#include "station/station_state.h"

#include "records/write_record.h"

namespace zorvane {

const char* BayStateName(BayState state) {
    switch (state) {
        case BayState::Waiting:
            return "waiting";
        case BayState::Settling:
            return "settling";
        case BayState::Scan:
            return "scan";
        case BayState::Writing:
            return "writing";
        case BayState::Passed:
            return "passed";
        case BayState::Failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators: the switch has no default, so a compiler
    // that checks enum switches can point out a new state without a name.
    return "waiting";
}

// Takes no lock of its own, so it belongs on a copy from Snapshot or inside Update. Keys come out
// in the order they are written here, since ordered_json keeps insertion order.
nlohmann::ordered_json StationState::ToJson() const {
    nlohmann::ordered_json bayList = nlohmann::ordered_json::array();
    for (const BayStatus& bay : bays) {
        bayList.push_back({{"bay", bay.name},
                           {"port", bay.port},
                           {"state", BayStateName(bay.state)},
                           {"block", bay.block},
                           {"blocks", bay.blocks},
                           {"status", bay.status},
                           {"unit", bay.unit.empty() ? nlohmann::ordered_json(nullptr)
                                                     : nlohmann::ordered_json(bay.unit)},
                           {"passed", bay.passed},
                           {"failed", bay.failed},
                           {"since", UtcTimestamp(bay.since)}});
    }
    nlohmann::ordered_json json = {
        {"image",
         {{"path", image.path},
          {"sha256", image.sha256},
          {"kind", ImageKindName(image.plan.kind)},
          {"bytes", image.bytes},
          {"blocks", image.plan.blockCount}}},
        {"started", UtcTimestamp(started)},
        {"passed", passed},
        {"failed", failed},
        {"stopping", stopping},
        {"bays", bayList},
        {"labels", labels},
        {"notice", notice.empty() ? nlohmann::ordered_json(nullptr)
                                  : nlohmann::ordered_json{{"text", notice},
                                                           {"time", UtcTimestamp(noticeTime)}}}};
    // Optional parts are left out rather than set to null, so a reader has to test for the key.
    if (mqtt) {
        json["mqtt"] = {{"state", mqtt->state}, {"waiting", mqtt->waiting}};
        if (!mqtt->problem.empty()) {
            json["mqtt"]["problem"] = mqtt->problem;
        }
        if (mqtt->setAside > 0) {
            json["mqtt"]["set_aside"] = {{"count", mqtt->setAside}, {"last", mqtt->setAsideNote}};
        }
        if (!mqtt->shared.empty()) {
            json["mqtt"]["shared"] = mqtt->shared;
        }
    }
    if (release) {
        using Json = nlohmann::ordered_json;
        // Without a name the other fields hold only their defaults; null keeps a sequence of 0
        // from passing for a real one.
        const bool taken = !release->name.empty();
        json["release"] = {{"topic", release->topic},
                           {"name", taken ? Json(release->name) : Json(nullptr)},
                           {"sequence", taken ? Json(release->sequence) : Json(nullptr)},
                           {"sha256", taken ? Json(release->sha256) : Json(nullptr)},
                           {"since", taken ? Json(UtcTimestamp(release->since)) : Json(nullptr)},
                           {"refused", release->refused.empty()
                                           ? Json(nullptr)
                                           : Json{{"text", release->refused},
                                                  {"time", UtcTimestamp(release->refusedTime)}}}};
    }
    if (scanner) {
        json["scanner"] = {{"port", scanner->port}, {"connected", scanner->connected}};
    }
    if (!values.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const UnitValuesLeft& v : values) {
            // Null (a label, nothing to count) differs from 0, which means the source has run out.
            list.push_back({{"name", v.name},
                            {"source", v.source},
                            {"left", v.left ? nlohmann::ordered_json(*v.left)
                                            : nlohmann::ordered_json(nullptr)}});
        }
        json["values"] = std::move(list);
    }
    return json;
}

// change runs with the lock held, so it should be short and not call back into this object, whose
// other methods take the same lock. The version moves even if change altered nothing; callers that
// want no needless wake-up compare first.
void StationStatus::Update(const std::function<void(StationState&)>& change) {
    const auto lock = changes_.Lock();
    change(state_);
    changes_.Count();
}

StationState StationStatus::Snapshot() const {
    const auto lock = changes_.Lock();
    return state_;
}

// With two separate calls an update could slip between them: the state of version 7 would be
// paired with version 8, and a wait on 8 would sleep over that change.
std::pair<StationState, uint64_t> StationStatus::SnapshotWithVersion() const {
    const auto lock = changes_.Lock();
    return {state_, changes_.Version()};
}

uint64_t StationStatus::Version() const {
    const auto lock = changes_.Lock();
    return changes_.Version();
}

uint64_t StationStatus::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    // The wait gets the lock itself because it has to give it up meanwhile: were it held, no
    // Update could get in to make the change.
    auto lock = changes_.Lock();
    return changes_.WaitForChange(lock, seen, timeout);
}

void StationStatus::Close() {
    const auto lock = changes_.Lock();
    changes_.Close();
}

bool StationStatus::Closed() const {
    const auto lock = changes_.Lock();
    return changes_.Closed();
}

void StationStatus::AddRecord(nlohmann::ordered_json record) {
    const auto lock = changes_.Lock();
    records_.push_back(std::move(record));
    // One record comes in per call, so dropping one is enough to keep the bound.
    if (records_.size() > RECORDS_KEPT) {
        records_.pop_front();
    }
    changes_.Count();
}

std::vector<nlohmann::ordered_json> StationStatus::LastRecords(size_t count) const {
    const auto lock = changes_.Lock();
    // Clamped because the iterator would otherwise land before the beginning: asking for 50 with
    // 12 held gives those 12, oldest first.
    const size_t n = std::min(count, records_.size());
    return {records_.end() - static_cast<std::ptrdiff_t>(n), records_.end()};
}

}  // namespace zorvane
