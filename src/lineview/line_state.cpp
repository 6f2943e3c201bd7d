#include "lineview/line_state.h"

#include "records/write_record.h"

namespace zorvane {

namespace {

// Ids remembered for de-duplication: far more than a broker redelivers after a reconnection.
constexpr size_t IDS_KEPT = 4096;

// "PREFIX/kind" split at its last level.
bool SplitTopic(const std::string& topic, std::string& prefix, std::string& kind) {
    const size_t slash = topic.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    prefix = topic.substr(0, slash);
    kind = topic.substr(slash + 1);
    return true;
}

OrderedJson ParseObject(const std::string& payload) {
    OrderedJson value = OrderedJson::parse(payload, nullptr, false);
    return value.is_object() ? value : OrderedJson();
}

template <typename T>
T Number(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<T>() : T{};
}

}  // namespace

LineState::LineState(std::string filter) : filter_(std::move(filter)) {}

bool LineState::Take(const std::string& topic, const std::string& payload, bool retained,
                     std::chrono::system_clock::time_point now) {
    std::string prefix, kind;
    if (!SplitTopic(topic, prefix, kind)) {
        return false;
    }
    if (kind == "records") {
        OrderedJson record = ParseObject(payload);
        if (record.is_null() || !record.contains("time") || !record.contains("status")) {
            return false;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        const auto id = record.find("id");
        if (id != record.end() && id->is_string()) {
            if (!ids_.insert(id->get<std::string>()).second) {
                return true;  // a redelivery: already shown
            }
            idOrder_.push_back(id->get<std::string>());
            if (idOrder_.size() > IDS_KEPT) {
                ids_.erase(idOrder_.front());
                idOrder_.pop_front();
            }
        }
        record["station"] = prefix;
        records_.push_back(std::move(record));
        if (records_.size() > RECORDS_KEPT) {
            records_.pop_front();
        }
        Changed();
        return true;
    }
    if (kind != "status" && kind != "state") {
        return false;
    }
    OrderedJson value;
    if (!payload.empty()) {
        value = ParseObject(payload);
        if (value.is_null() || (kind == "status" && !value.contains("online"))) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Station& station = stations_[prefix];
    if (kind == "state") {
        station.state = std::move(value);
    } else {
        const bool wasKnown = !station.status.is_null();
        const bool wasOnline = wasKnown && station.status.value("online", false);
        station.status = std::move(value);
        const bool online = !station.status.is_null() && station.status.value("online", false);
        // A retained status is older than the view: when it came about is not known here.
        if (!retained && (!wasKnown || wasOnline != online)) {
            station.changed = now;
        }
    }
    if (station.status.is_null() && station.state.is_null()) {
        stations_.erase(prefix);  // both cleared: the station was retired
    }
    Changed();
    return true;
}

void LineState::SetBroker(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (broker_ != text) {
        broker_ = text;
        Changed();
    }
}

void LineState::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void LineState::Changed() {
    ++version_;
    changed_.notify_all();
}

std::pair<OrderedJson, uint64_t> LineState::StateWithVersion() const {
    std::lock_guard<std::mutex> lock(mutex_);
    OrderedJson list = OrderedJson::array();
    uint32_t online = 0, bays = 0, writing = 0, passed = 0, failed = 0;
    for (const auto& [prefix, station] : stations_) {
        const bool isOnline = !station.status.is_null() && station.status.value("online", false);
        online += isOnline ? 1 : 0;
        OrderedJson entry = {{"station", prefix}, {"online", isOnline}};
        for (const char* key : {"host", "since", "version"}) {
            const auto it =
                station.status.is_object() ? station.status.find(key) : station.status.end();
            entry[key] = it != station.status.end() ? *it : OrderedJson();
        }
        entry["changed"] =
            station.changed ? OrderedJson(UtcTimestamp(*station.changed)) : OrderedJson();
        entry["state"] = station.state;
        if (station.state.is_object()) {
            passed += Number<uint32_t>(station.state, "passed");
            failed += Number<uint32_t>(station.state, "failed");
            const auto it = station.state.find("bays");
            if (it != station.state.end() && it->is_array()) {
                for (const auto& bay : *it) {
                    ++bays;
                    writing += bay.is_object() && bay.value("state", "") == "writing" ? 1 : 0;
                }
            }
        }
        list.push_back(std::move(entry));
    }
    OrderedJson state = {{"filter", filter_},
                         {"broker", broker_},
                         {"totals",
                          {{"stations", stations_.size()},
                           {"online", online},
                           {"bays", bays},
                           {"writing", writing},
                           {"passed", passed},
                           {"failed", failed}}},
                         {"stations", std::move(list)}};
    return {std::move(state), version_};
}

uint64_t LineState::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return closed_ || version_ != seen; });
    return version_;
}

bool LineState::Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

std::vector<OrderedJson> LineState::LastRecords(size_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t first = records_.size() > count ? records_.size() - count : 0;
    return {records_.begin() + static_cast<std::ptrdiff_t>(first), records_.end()};
}

}  // namespace zorvane
