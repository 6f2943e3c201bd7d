#include "mqtt/station_publisher.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "mqtt/acknowledged_records.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_reason.h"
#include "mqtt/record_spool.h"
#include "records/write_record.h"
#include "text/json_line.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Progress alone goes out at most this often; the last change always goes, and a change of
// anything else (a bay's state, a result, the counts) at once.
constexpr milliseconds STATE_INTERVAL{250};
// How often the publisher's thread looks at its timers while nothing changes.
constexpr milliseconds TICK{50};
// A record refused by the broker (not authorised, quota) is tried again after this, doubling
// up to the longest wait.
constexpr milliseconds FIRST_RETRY{1000};
constexpr milliseconds LONGEST_RETRY{30000};
// At the stop: how long waiting records may still go, and how long the last messages may take.
constexpr milliseconds RECORDS_AT_STOP{5000};
constexpr milliseconds GOODBYE_AT_STOP{3000};

// The state without what changes while a write merely goes on (blocks acknowledged, the broker's
// waiting count): when this differs from the last one published, the state is news.
OrderedJson StateShape(OrderedJson state) {
    for (auto& bay : state["bays"]) {
        bay.erase("block");
    }
    state.erase("mqtt");
    return state;
}

// A status message is small; anything much larger on the topic is not a station's.
constexpr size_t MAX_STATUS = 16384;

std::string StatusPayload(bool online, const StationPublisherOptions& options) {
    return JsonLine({{"online", online},
                     {"host", options.host},
                     {"since", UtcTimestamp(std::chrono::system_clock::now())},
                     {"version", options.version},
                     {"client", options.settings.clientId}});
}

}  // namespace

class StationPublisher::Impl {
  public:
    // problem: what the spool found amiss at its opening, said until a record goes wrong.
    Impl(const StationPublisherOptions& options, StationStatus& status,
         std::unique_ptr<RecordSpool> spool, std::unique_ptr<AcknowledgedRecords> acknowledged,
         std::string problem)
        : options_(options),
          status_(status),
          spool_(std::move(spool)),
          acknowledged_(std::move(acknowledged)),
          problem_(std::move(problem)) {}

    bool Start(std::string& error) {
        MqttSettings settings = options_.settings;
        // The broker says "offline" for a station that went without a word (killed, unplugged).
        settings.will = MqttWill{Topic("status"), StatusPayload(false, options_), 1, true};
        client_ = MqttClient::Create(settings, error);
        if (!client_) {
            return false;
        }
        client_->OnConnection([this](const MqttConnectionEvent& event) { Connection(event); });
        client_->OnMessage([this](const std::string& topic, const std::string& payload, bool) {
            if (topic == Topic("status")) {
                OtherStatus(payload);
            } else if (!options_.releaseTopic.empty() && topic == options_.releaseTopic &&
                       options_.release) {
                options_.release(payload);
            }
        });
        // Nothing the station takes is larger than a release or a status: a larger message is
        // dropped as it comes, never queued or parsed, and said when it is on the release topic.
        client_->LimitMessages(std::max(MAX_STATUS, options_.releaseLimit),
                               [this](const std::string& topic, size_t size) {
                                   if (!options_.releaseTopic.empty() &&
                                       topic == options_.releaseTopic && options_.releaseOversize) {
                                       options_.releaseOversize(size);
                                   }
                               });
        client_->Subscribe(Topic("status"), 1);
        if (!options_.releaseTopic.empty()) {
            client_->Subscribe(options_.releaseTopic, 1);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            text_ = "connecting";
            ShowLocked();
        }
        client_->Start();
        follower_ = std::thread([this] { Follow(); });
        return true;
    }

    bool Take(const std::string& line, std::string& why) {
        const bool kept = spool_->Add(line, why);
        std::lock_guard<std::mutex> lock(mutex_);
        problem_ = kept ? "" : why;
        PumpLocked();
        ShowLocked();
        return kept;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                return;
            }
            stopped_ = true;
        }
        wake_.notify_all();
        follower_.join();
        // Waiting records get a moment to go while the broker is there.
        const auto until = Clock::now() + RECORDS_AT_STOP;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            while (Clock::now() < until && connected_ && refusal_.empty() &&
                   (inFlight_ || spool_->Count() > 0)) {
                PumpLocked();  // the follower is gone: a retry that falls due goes from here
                wake_.wait_for(lock, TICK);
            }
            // The last word: the state as it ended, then offline.
            if (connected_) {
                client_->Publish(Topic("state"), JsonLine(status_.Snapshot().ToJson()), 1, true);
                client_->Publish(Topic("status"), StatusPayload(false, options_), 1, true);
            }
        }
        client_->Stop(GOODBYE_AT_STOP);
    }

  private:
    std::string Topic(const char* name) const { return options_.prefix + "/" + name; }

    // The client's thread.
    void Connection(const MqttConnectionEvent& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = event.state == MqttConnection::Connected;
        refusal_.clear();
        retryAt_ = {};
        retry_ = FIRST_RETRY;
        text_ = MqttConnectionText(event);
        if (connected_) {
            client_->Publish(Topic("status"), StatusPayload(true, options_), 1, true,
                             [this](int rc) { Refusal(rc); });
            stateDue_ = true;
        }
        PumpLocked();
        ShowLocked();
        wake_.notify_all();
    }

    // The client's thread: a status on our own topic. Another client id there is another station
    // publishing under our prefix; our own (an earlier run's will) is no news.
    void OtherStatus(const std::string& payload) {
        if (payload.size() > MAX_STATUS) {
            return;
        }
        const nlohmann::json status = nlohmann::json::parse(payload, nullptr, false);
        if (!status.is_object() || !status.contains("client") || !status["client"].is_string() ||
            status["client"] == options_.settings.clientId) {
            return;
        }
        const bool online = status.contains("online") && status["online"] == true;
        std::string host = status.contains("host") && status["host"].is_string()
                               ? status["host"].get<std::string>()
                               : "?";
        std::lock_guard<std::mutex> lock(mutex_);
        if (online) {
            shared_ = "another station publishes under " + options_.prefix + " too (host " + host +
                      ", client " + status["client"].get<std::string>() +
                      "): give each station its own --mqtt-user (or --mqtt-topic)";
        } else {
            // It went: the retained status is ours again.
            shared_.clear();
            if (connected_) {
                client_->Publish(Topic("status"), StatusPayload(true, options_), 1, true,
                                 [this](int rc) { Refusal(rc); });
            }
        }
        ShowLocked();
    }

    // A publish other than a record's: only a refusal matters.
    void Refusal(int rc) {
        if (rc < MQTT_FIRST_FAILURE) {
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        refusal_ = MqttReasonText(rc);
        text_ = "refused: " + refusal_;
        ShowLocked();
    }

    // Sends the oldest waiting record when the broker may take it and none is in flight.
    void PumpLocked() {
        if (!connected_ || inFlight_ ||
            (retryAt_ != Clock::time_point{} && Clock::now() < retryAt_)) {
            return;
        }
        const std::optional<RecordSpool::Entry> next = spool_->Next();
        if (!next) {
            return;
        }
        inFlight_ = next->number;
        client_->Publish(Topic("records"), next->line, 1, false,
                         [this, number = next->number, id = RecordIdOf(next->line)](int rc) {
                             RecordDone(number, id, rc);
                         });
    }

    // The client's thread: the broker's answer for a record.
    void RecordDone(uint64_t number, const std::string& id, int rc) {
        std::lock_guard<std::mutex> lock(mutex_);
        inFlight_.reset();
        if (rc == MQTT_NOT_SENT) {
            // The connection went; the record goes again on the next one.
            retryAt_ = Clock::now() + FIRST_RETRY;
        } else if (rc < MQTT_FIRST_FAILURE) {
            // Noted before its file goes: a stop in between sends it twice, never not at all.
            Settled(id);
            spool_->Remove(number);
            retryAt_ = {};
            retry_ = FIRST_RETRY;
            if (!refusal_.empty()) {
                refusal_.clear();
                text_ = "connected";
            }
        } else if (std::string moved; MqttRefusalIsFinal(rc) && SetAside(number, id, moved)) {
            // Tried again it would be refused again, and hold up every later record.
            ++setAside_;
            setAsideNote_ = "a record refused by the broker (" + MqttReasonText(rc) +
                            ") was set aside into " + options_.refusedFolder;
            retryAt_ = {};
        } else {
            refusal_ = MqttReasonText(rc);
            text_ = "refused: " + refusal_;
            if (!moved.empty()) {
                text_ += " (" + moved + ")";
            }
            retryAt_ = Clock::now() + retry_;
            retry_ = std::min(retry_ * 2, LONGEST_RETRY);
        }
        PumpLocked();
        ShowLocked();
        wake_.notify_all();
    }

    // The record of this id is done with (acknowledged, or refused for good): the next start does
    // not spool it again from the report. Should that not be kept, it goes twice at worst.
    void Settled(const std::string& id) {
        if (std::string why; !id.empty() && !acknowledged_->Add(id, why)) {
            problem_ = why;
        }
    }

    // A record refused for good leaves the queue for the refused folder. False with why when it
    // could not be moved (it then stays in the queue).
    bool SetAside(uint64_t number, const std::string& id, std::string& why) {
        Settled(id);
        return spool_->SetAside(number, options_.refusedFolder, why);
    }

    // Puts the link's state into the station's, when it has changed.
    void ShowLocked() {
        const BrokerStatus now{text_, spool_->Count(), problem_, setAside_, setAsideNote_, shared_};
        if (shown_ && *shown_ == now) {
            return;
        }
        shown_ = now;
        status_.Update([&](StationState& state) { state.mqtt = now; });
    }

    // The publisher's thread: the state at every change (progress alone at most every
    // STATE_INTERVAL), and the record retries that are due.
    void Follow() {
        uint64_t seen = ~uint64_t{0};
        Clock::time_point lastState{};
        OrderedJson lastShape;
        for (;;) {
            uint64_t version = 0;
            if (status_.Closed()) {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait_for(lock, TICK, [&] { return stopped_; });
                version = status_.Version();
            } else {
                version = status_.WaitForChange(seen, TICK);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) {
                return;
            }
            if (version != seen) {
                seen = version;
                stateDue_ = true;
            }
            if (stateDue_ && connected_) {
                OrderedJson state = status_.Snapshot().ToJson();
                OrderedJson shape = StateShape(state);
                if (shape != lastShape || Clock::now() - lastState >= STATE_INTERVAL) {
                    stateDue_ = false;
                    lastState = Clock::now();
                    lastShape = std::move(shape);
                    client_->Publish(Topic("state"), JsonLine(state), 1, true,
                                     [this](int rc) { Refusal(rc); });
                }
            }
            PumpLocked();
        }
    }

    const StationPublisherOptions options_;
    StationStatus& status_;
    std::unique_ptr<RecordSpool> spool_;
    std::unique_ptr<AcknowledgedRecords> acknowledged_;
    std::unique_ptr<MqttClient> client_;
    std::thread follower_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool connected_ = false;
    bool stateDue_ = true;
    std::string text_;
    std::string refusal_;  // the broker refuses what we publish: why
    std::string problem_;
    size_t setAside_ = 0;
    std::string setAsideNote_;
    std::string shared_;
    std::optional<uint64_t> inFlight_;
    Clock::time_point retryAt_{};
    milliseconds retry_ = FIRST_RETRY;
    std::optional<BrokerStatus> shown_;
};

bool StationPublisher::Available() {
    return true;
}

std::unique_ptr<StationPublisher> StationPublisher::Start(const StationPublisherOptions& options,
                                                          StationStatus& status, std::string& error,
                                                          bool* spoolInUse) {
    std::vector<std::string> warnings;
    std::unique_ptr<RecordSpool> spool =
        RecordSpool::Open(options.spoolFolder, error, warnings, spoolInUse);
    if (!spool) {
        return nullptr;
    }
    size_t respooled = 0;
    std::unique_ptr<AcknowledgedRecords> acknowledged =
        AcknowledgedRecords::Open(options.reportPath, *spool, respooled, error);
    if (!acknowledged) {
        return nullptr;
    }
    if (respooled > 0) {
        warnings.push_back(std::to_string(respooled) + (respooled == 1 ? " record" : " records") +
                           " of the report " + options.reportPath +
                           " that the broker had not taken went into the spool again.");
    }
    std::string problem;
    for (const std::string& warning : warnings) {
        problem += (problem.empty() ? "" : " ") + warning;
    }
    auto impl = std::make_unique<Impl>(options, status, std::move(spool), std::move(acknowledged),
                                       std::move(problem));
    if (!impl->Start(error)) {
        return nullptr;
    }
    return std::unique_ptr<StationPublisher>(new StationPublisher(std::move(impl)));
}

StationPublisher::StationPublisher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StationPublisher::~StationPublisher() {
    Stop();
}

bool StationPublisher::Take(const std::string& line, std::string& why) {
    return impl_->Take(line, why);
}

void StationPublisher::Stop() {
    impl_->Stop();
}

}  // namespace zorvane
