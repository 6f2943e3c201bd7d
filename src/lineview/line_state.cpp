/*
 * Turns broker messages into a table of stations and a short run of records, and serves both to
 * the board's readers. Take parses a message, updates the station it belongs to, has Render store
 * that station's figures and JSON, and has RecountNewest find which stations are behind on a
 * release. Readers get the result whole, with each entry built anew, or in parts, from the stored
 * JSON. The lock of changes_ guards all of this, and its count tells waiting readers that there is
 * something new. A change is therefore rendered first and counted after, under one hold of the
 * lock.
 */
#include "lineview/line_state.h"

#include "lineview/line_message.h"
#include "records/write_record.h"
#include "text/shown_text.h"

namespace zorvane {

namespace {

// Ids remembered for de-duplication: far more than a broker redelivers after a reconnection.
constexpr size_t IDS_KEPT = 4096;

// "PREFIX/kind" split at its last level.
bool SplitTopic(const std::string& topic, std::string& prefix, std::string& kind) {
    // "zorvane/line3/station/s1/status" gives the prefix "zorvane/line3/station/s1" and the kind
    // "status". A topic without '/' or with its only one in front has no prefix and is refused.
    const size_t slash = topic.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return false;
    }
    prefix = topic.substr(0, slash);
    kind = topic.substr(slash + 1);
    return true;
}

// A total must not fail on an odd value: a key that is missing, negative, a fraction or text
// counts as 0.
uint64_t Count(const OrderedJson& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

}  // namespace

LineState::LineState(std::string filter) : filter_(std::move(filter)) {}

bool LineState::Take(const std::string& topic, const std::string& payload, bool retained,
                     std::chrono::system_clock::time_point now, std::string* notice) {
    std::string prefix, kind;
    if (!SplitTopic(topic, prefix, kind) ||
        (kind != "records" && kind != "status" && kind != "state")) {
        return false;
    }
    OrderedJson value;
    std::string why;
    // An empty status or state skips the parser and leaves value null, which further down clears
    // what the station had. An empty record gets no such exception and goes to the parser. Parsing
    // happens before the lock is taken, so a large message does not hold up the readers.
    const bool fits = (kind != "records" && payload.empty()) ||
                      ParseLineMessage(kind == "records"  ? LineMessageKind::Record
                                       : kind == "status" ? LineMessageKind::Status
                                                          : LineMessageKind::State,
                                       payload, value, why);
    const auto lock = changes_.Lock();
    if (!fits) {
        // A prefix not seen before gets a station here, so that the problem has a section to
        // appear on. The reason is replaced at each misfit, but notice is set only when this kind
        // had no problem yet, which keeps a station that repeats its mistake from flooding the
        // console.
        Station& station = stations_[prefix];
        auto& problem = station.problems[kind];
        const bool first = problem.empty();
        problem = kind + " ignored: " + why;
        if (first && notice != nullptr) {
            *notice = ShownText(topic) + " ignored: " + why +
                      " (shown on its section until one fits again)";
        }
        Render(prefix, station);
        changes_.Count();
        return false;
    }
    if (kind == "records") {
        const auto stationIt = stations_.find(prefix);
        // This comes before the check for redelivery, so a record that fits ends the problem even
        // when its id is already known.
        if (stationIt != stations_.end() && stationIt->second.problems.erase(kind) > 0) {
            Station& station = stationIt->second;
            if (station.status.is_null() && station.state.is_null() && station.problems.empty()) {
                stations_.erase(stationIt);  // known only by its odd record
            } else {
                Render(prefix, station);
            }
            changes_.Count();
        }
        const auto id = value.find("id");
        if (id != value.end() && id->is_string()) {
            // The insert is both test and entry: it fails when the id is already there. A record
            // without a text id cannot be recognized again and is shown each time it arrives.
            if (!ids_.insert(id->get<std::string>()).second) {
                return true;  // a redelivery: already shown
            }
            idOrder_.push_back(id->get<std::string>());
            // ids_ answers whether an id is known and idOrder_ which one is oldest. Both must lose
            // the same id, or the set would grow without end or forget too early.
            if (idOrder_.size() > IDS_KEPT) {
                ids_.erase(idOrder_.front());
                idOrder_.pop_front();
            }
        }
        value["station"] = prefix;
        records_.push_back(std::move(value));
        if (records_.size() > RECORDS_KEPT) {
            records_.pop_front();
        }
        changes_.Count();
        return true;
    }
    Station& station = stations_[prefix];
    station.problems.erase(kind);
    if (kind == "state") {
        station.state = std::move(value);
    } else {
        // Read before the new status replaces the old one; afterwards there is nothing left to
        // compare with.
        const bool wasKnown = !station.status.is_null();
        const bool wasOnline = wasKnown && station.status["online"].get<bool>();
        station.status = std::move(value);
        const bool online = !station.status.is_null() && station.status["online"].get<bool>();
        // A retained status is older than the view: when it came about is not known here.
        if (!retained && (!wasKnown || wasOnline != online)) {
            station.changed = now;
        }
    }
    // A station goes once nothing is left to show of it. Clearing only its status keeps it,
    // offline, as long as it has a state or a problem.
    if (station.status.is_null() && station.state.is_null() && station.problems.empty()) {
        stations_.erase(prefix);  // both cleared: the station was retired
    } else {
        Render(prefix, station);
    }
    // Must follow the update of the station, since it reads the release fields that Render sets.
    // When a station goes from sequence 7 to 8 as the first on its topic, Render still compares
    // with 7; the recount then makes 8 the newest and renders the topic's stations again, so those
    // on 7 show as behind.
    RecountNewest();  // a state changed, or a station was retired
    changes_.Count();
    return true;
}

void LineState::SetBroker(const std::string& text) {
    const auto lock = changes_.Lock();
    // The same text again is not counted, so it wakes no reader for nothing.
    if (broker_ != text) {
        broker_ = text;
        changes_.Count();
    }
}

void LineState::Close() {
    const auto lock = changes_.Lock();
    changes_.Close();
}

OrderedJson LineState::Entry(const std::string& prefix, const Station& station) const {
    OrderedJson entry = {{"station", prefix}, {"online", station.online}};
    for (const char* key : {"host", "since", "version"}) {
        const auto it =
            station.status.is_object() ? station.status.find(key) : station.status.end();
        entry[key] = it != station.status.end() ? *it : OrderedJson();
    }
    entry["changed"] =
        station.changed ? OrderedJson(UtcTimestamp(*station.changed)) : OrderedJson();
    entry["state"] = station.state;
    if (station.releaseTopic) {
        // Checked when taken: "name" and "since" are text or null.
        const OrderedJson& release = station.state["release"];
        const auto newest = newest_.find(*station.releaseTopic);
        // A station that follows a topic but has taken no release yet is behind as soon as another
        // has taken one. With 8 as the newest, a station on 7 is behind and one on 8 is not.
        const bool behind =
            newest != newest_.end() &&
            (!station.releaseSequence || *station.releaseSequence < newest->second.sequence);
        entry["release"] = {
            {"topic", *station.releaseTopic},
            {"name", release.value("name", OrderedJson())},
            {"sequence",
             station.releaseSequence ? OrderedJson(*station.releaseSequence) : OrderedJson()},
            {"since", release.value("since", OrderedJson())},
            {"behind", behind ? OrderedJson(newest->second.name) : OrderedJson()}};
    } else {
        entry["release"] = nullptr;
    }
    std::string problem;
    for (const auto& [kind, text] : station.problems) {
        problem += (problem.empty() ? "" : "; ") + text;
    }
    entry["problem"] = problem.empty() ? OrderedJson() : OrderedJson(problem);
    return entry;
}

void LineState::Render(const std::string& prefix, Station& station) {
    // Checked when taken: "online" is a truth, "bays" a list whose objects' "state" is text.
    station.online = !station.status.is_null() && station.status["online"].get<bool>();
    // Set back to zero first because the bays are counted up from here at each call, and a cleared
    // state must add nothing to the totals.
    station.bays = station.writing = station.passed = station.failed = 0;
    if (station.state.is_object()) {
        station.passed = Count(station.state, "passed");
        station.failed = Count(station.state, "failed");
        const auto it = station.state.find("bays");
        if (it != station.state.end() && it->is_array()) {
            for (const auto& bay : *it) {
                ++station.bays;
                station.writing += bay.is_object() && bay.value("state", "") == "writing" ? 1 : 0;
            }
        }
    }
    station.releaseTopic.reset();
    station.releaseSequence.reset();
    if (station.state.is_object()) {
        // Checked when taken: "topic" is text, "sequence" a count or null.
        const auto release = station.state.find("release");
        if (release != station.state.end() && release->is_object()) {
            station.releaseTopic = (*release)["topic"].get<std::string>();
            const auto sequence = release->find("sequence");
            if (sequence != release->end() && sequence->is_number_unsigned()) {
                station.releaseSequence = sequence->get<uint64_t>();
            }
        }
    }
    station.version =
        changes_.Version() + 1;  // the version that the change about to be counted makes
    // Comes last because Entry reads the online and release fields set above.
    station.json = std::make_shared<const std::string>(JsonLine(Entry(prefix, station)));
}

bool LineState::RecountNewest() {
    std::map<std::string, Newest> newest;
    for (const auto& [prefix, station] : stations_) {
        if (!station.releaseTopic || !station.releaseSequence) {
            continue;
        }
        const auto [it, added] = newest.try_emplace(*station.releaseTopic);
        // Between stations on the same sequence the first by prefix gives the name, so the result
        // does not depend on the order in which messages came.
        if (added || *station.releaseSequence > it->second.sequence) {
            // Checked when taken: "name", when there, is text or null; a release is named by
            // its sequence when it has none.
            const OrderedJson name = station.state["release"].value("name", OrderedJson());
            it->second = {*station.releaseSequence,
                          name.is_string() && !name.get<std::string>().empty()
                              ? name.get<std::string>()
                              : "sequence " + std::to_string(*station.releaseSequence)};
        }
    }
    if (newest == newest_) {
        return false;
    }
    // After the swap newest holds the old map, which the loop below compares with the new one.
    newest_.swap(newest);
    // Only the stations of a topic whose newest release changed (or came or went) change.
    for (auto& [prefix, station] : stations_) {
        if (!station.releaseTopic) {
            continue;
        }
        const auto now = newest_.find(*station.releaseTopic);
        const auto before = newest.find(*station.releaseTopic);
        // A topic that is in neither map counts as unchanged, as when its stations all still wait
        // for a first release.
        const bool same = now == newest_.end()
                              ? before == newest.end()
                              : before != newest.end() && before->second == now->second;
        if (!same) {
            Render(prefix, station);
        }
    }
    return true;
}

OrderedJson LineState::Head() const {
    uint64_t online = 0, bays = 0, writing = 0, passed = 0, failed = 0;
    // Adds up the figures that Render left on each station, so no state is searched again here.
    for (const auto& [prefix, station] : stations_) {
        online += station.online ? 1 : 0;
        bays += station.bays;
        writing += station.writing;
        passed += station.passed;
        failed += station.failed;
    }
    OrderedJson releases = OrderedJson::array();
    for (const auto& [topic, newest] : newest_) {
        releases.push_back(
            {{"topic", topic}, {"name", newest.name}, {"sequence", newest.sequence}});
    }
    return {{"filter", filter_},
            {"broker", broker_},
            {"releases", std::move(releases)},
            {"totals",
             {{"stations", stations_.size()},
              {"online", online},
              {"bays", bays},
              {"writing", writing},
              {"passed", passed},
              {"failed", failed}}}};
}

std::pair<OrderedJson, uint64_t> LineState::StateWithVersion() const {
    const auto lock = changes_.Lock();
    OrderedJson state = Head();
    OrderedJson list = OrderedJson::array();
    for (const auto& [prefix, station] : stations_) {
        list.push_back(Entry(prefix, station));
    }
    state["stations"] = std::move(list);
    // The version is read under the same lock as the state, so a reader that waits from it misses
    // no change.
    return {std::move(state), changes_.Version()};
}

std::optional<BoardParts> LineState::PartsWithVersion() const {
    const auto lock = changes_.Lock();
    BoardParts parts{JsonLine(Head()), "stations", {}, changes_.Version()};
    parts.parts.reserve(stations_.size());
    for (const auto& [prefix, station] : stations_) {
        // The version lets a reader see which stations changed since it last asked. Render puts a
        // new string in place and leaves the old one as it is, so parts handed out earlier keep
        // their text.
        parts.parts.push_back({prefix, station.version, station.json});
    }
    return parts;
}

uint64_t LineState::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
    auto lock = changes_.Lock();
    return changes_.WaitForChange(lock, seen, timeout);
}

bool LineState::Closed() const {
    const auto lock = changes_.Lock();
    return changes_.Closed();
}

std::vector<OrderedJson> LineState::LastRecords(size_t count) const {
    const auto lock = changes_.Lock();
    // With 200 records and a count of 50 the copy starts at 150; a count above what is there gives
    // all of them, oldest first.
    const size_t first = records_.size() > count ? records_.size() - count : 0;
    return {records_.begin() + static_cast<std::ptrdiff_t>(first), records_.end()};
}

}  // namespace zorvane
