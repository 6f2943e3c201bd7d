/*
 * Moves batches of messages from an MQTT session into a record store and reports states, counts
 * and odd records to a view. RunArchive runs one ArchiveLoop on the caller's thread; each turn
 * needs an open store, then a connection, then a batch, and starts again from the top when one of
 * them fails. The batch in hand links the steps: Receive fills it, Store lends its payloads out
 * and takes them back, and it is emptied after the acknowledgement or when the connection is lost.
 * It therefore holds messages only while connected.
 */
#include "archive/archive.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "text/shown_text.h"

namespace zorvane {

std::string StationOfTopic(const std::string& topic) {
    const std::string suffix = RECORDS_TOPIC_SUFFIX;
    // The topic must be longer than the suffix, so the station is never cut to nothing:
    // "line3/records" gives "line3", but "/records" alone stays as it is.
    if (topic.size() > suffix.size() &&
        topic.compare(topic.size() - suffix.size(), suffix.size(), suffix) == 0) {
        return topic.substr(0, topic.size() - suffix.size());
    }
    return topic;
}

namespace {

using Clock = std::chrono::steady_clock;

// Hands out the waits between attempts. With the default timing Next gives 1, 2, 4, 8 and 16 s,
// then 30 s (32 cut to the limit) from there on, until Reset starts it over.
class Backoff {
  public:
    explicit Backoff(const ArchiveTiming& timing) : timing_(timing), next_(timing.firstBackoff) {}
    std::chrono::milliseconds Next() {
        const auto now = next_;
        next_ = std::min(next_ * 2, timing_.lastBackoff);
        return now;
    }
    void Reset() { next_ = timing_.firstBackoff; }

  private:
    const ArchiveTiming& timing_;
    std::chrono::milliseconds next_;
};

class ArchiveLoop {
  public:
    ArchiveLoop(MqttSession& session, const StoreOpener& openStore, ArchiveView& view,
                const std::function<bool()>& stop, const ArchiveTiming& timing)
        : session_(session),
          openStore_(openStore),
          view_(view),
          stop_(stop),
          timing_(timing),
          brokerBackoff_(timing),
          storeBackoff_(timing) {}

    // Stop is asked only where a step has failed or nothing is in hand, not at the top of the
    // loop. A stop that comes while a batch waits for the database therefore still allows one more
    // opening and storing, and the batch is left only if that fails.
    ArchiveEnd Run() {
        ArchiveEnd end;
        view_.Refresh(counts_);
        while (true) {
            // The database first: what the broker hands over should have somewhere to go.
            if (!store_ && !OpenStore()) {
                if (stop_()) {
                    break;
                }
                WaitKeepingAlive(storeBackoff_.Next());
                continue;
            }
            if (!connected_) {
                if (stop_()) {
                    break;
                }
                // Lost sets this wait and it is used up once; the turn after it asks for the store
                // and for stop again before connecting.
                if (reconnectWait_.count() > 0) {
                    Pause(std::exchange(reconnectWait_, std::chrono::milliseconds(0)));
                    continue;
                }
                if (!Connect()) {
                    Pause(brokerBackoff_.Next());
                    continue;
                }
            }
            if (batch_.empty()) {
                if (stop_()) {
                    break;
                }
                std::string error;
                if (!session_.Receive(batch_, timing_.receiveWait, error)) {
                    Lost(error);
                    continue;
                }
                Tick();
                if (batch_.empty()) {
                    continue;
                }
            }
            if (!Store()) {
                if (stop_()) {
                    break;
                }
                WaitKeepingAlive(storeBackoff_.Next());
                continue;
            }
            // Reset by a stored batch, not by a successful opening: a database that opens but
            // refuses every batch still meets growing waits.
            storeBackoff_.Reset();
            std::string error;
            if (!session_.Acknowledge(batch_, error)) {
                // Stored: when the broker sends them again the store knows them.
                Lost(error);
            }
            batch_.clear();
            Tick();
        }
        end.leftWithBroker = batch_.size();
        if (connected_) {
            session_.Disconnect();
            SetBroker("disconnected");
        }
        // Forced, so the view gets the final counts even within a second of the last refresh.
        Tick(true);
        return end;
    }

  private:
    bool OpenStore() {
        std::string error;
        store_ = openStore_(error);
        if (!store_) {
            SetDatabase("waiting: " + error);
            if (!connected_) {
                // Nothing is taken from the broker that could not be stored.
                SetBroker("waiting for the database");
            }
            return false;
        }
        SetDatabase("connected");
        return true;
    }

    bool Connect() {
        bool sessionPresent = false;
        std::string error;
        if (!session_.Connect(sessionPresent, error)) {
            SetBroker("waiting: " + error);
            return false;
        }
        connected_ = true;
        connectedAt_ = Clock::now();
        SetBroker("connected");
        // Without a kept session the broker has nothing queued for this client from before. This
        // goes straight to the view, so it is said at each such connection.
        if (!sessionPresent) {
            view_.Notice("Broker: a new session (none was kept for this archive id)");
        }
        return true;
    }

    // The connection is gone, and with it the claim on the messages in hand: the broker sends
    // every one not acknowledged again.
    void Lost(const std::string& error) {
        connected_ = false;
        batch_.clear();
        // Rounded up, so a wait of 250 ms is shown as 1 s and not 0.
        const auto seconds = [](std::chrono::milliseconds wait) {
            return std::to_string(std::chrono::ceil<std::chrono::seconds>(wait).count());
        };
        // Asked before the connection's age: a session taken over gets the long wait however long
        // it had lasted.
        if (session_.TakenOver()) {
            reconnectWait_ = timing_.takenOverWait;
            SetBroker("waiting: " + error +
                      "; is another archive running with this --archive-id? " + "Trying again in " +
                      seconds(reconnectWait_) + " s");
            return;
        }
        // Connecting does not reset the broker's backoff; only a connection that lasted does, and
        // it leaves reconnectWait_ at zero, so the next attempt comes at once. Connections that
        // each end after 5 s are followed by waits of 1, 2, 4 s and so on.
        if (Clock::now() - connectedAt_ >= timing_.steadyConnection) {
            brokerBackoff_.Reset();
            SetBroker("waiting: " + error);
            return;
        }
        reconnectWait_ = brokerBackoff_.Next();
        SetBroker("waiting: " + error +
                  "; it ended soon after it began: is another archive running with this "
                  "--archive-id? Trying again in " +
                  seconds(reconnectWait_) + " s");
    }

    bool Store() {
        // The payloads lent to the store, not copied (a batch may hold tens of megabytes), and
        // given back for the next attempt if it fails.
        std::vector<ArchiveMessage> messages;
        messages.reserve(batch_.size());
        for (SessionMessage& message : batch_) {
            messages.push_back({StationOfTopic(message.topic), std::move(message.payload)});
        }
        std::vector<StoreOutcome> outcomes;
        std::string error;
        const bool stored = store_->Store(messages, outcomes, error);
        // Done before the result is looked at, so a failed attempt returns with the batch whole.
        // Only the payloads go back; the stations stay in messages for the notices below.
        for (size_t i = 0; i < batch_.size(); ++i) {
            batch_[i].payload = std::move(messages[i].payload);
        }
        if (!stored) {
            // Opened again before the next attempt: a connection the server ended is no use.
            store_.reset();
            SetDatabase("waiting: " + error);
            return false;
        }
        SetDatabase("connected");
        for (size_t i = 0; i < outcomes.size() && i < messages.size(); ++i) {
            const StoreOutcome& outcome = outcomes[i];
            switch (outcome.as) {
                case StoredAs::New:
                    ++counts_.stored;
                    // A value that reached two units is a conflict of the floor's, not of ids:
                    // the record is kept, and the conflict said and counted.
                    for (const std::string& conflict : outcome.valueConflicts) {
                        // A new record with two such values adds 1 to stored and 2 to conflicts,
                        // so the counts need not add up to the number of messages.
                        ++counts_.conflicts;
                        view_.Notice("Conflict: record " + ShownText(outcome.id, 200) + " of " +
                                     ShownText(messages[i].station, 200) + ": its " +
                                     ShownText(conflict, 200) + "; both kept");
                    }
                    break;
                case StoredAs::Again:
                    ++counts_.again;
                    break;
                case StoredAs::Conflict:
                    ++counts_.conflicts;
                    view_.Notice("Conflict: record " + ShownText(outcome.id, 200) + " of " +
                                 ShownText(messages[i].station, 200) +
                                 " differs from the one kept under that id; kept apart");
                    break;
                case StoredAs::Rejected:
                    ++counts_.rejected;
                    view_.Notice("Rejected: a message of " + ShownText(messages[i].station, 200) +
                                 ": " + ShownText(outcome.why, 400) + "; kept apart");
                    break;
            }
        }
        return true;
    }

    // Waits before the next attempt at the database; the broker's connection is served
    // meanwhile (its pings go out from Receive), and what it sends joins the batch in hand.
    void WaitKeepingAlive(std::chrono::milliseconds wait) {
        const auto until = Clock::now() + wait;
        while (!stop_() && Clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            // At most receiveWait, so that stop and the view are seen to during a long wait. At
            // least 1 ms, because the time left is cut to whole milliseconds and would otherwise
            // end in waits of zero.
            const auto step =
                std::max(std::chrono::milliseconds(1), std::min(left, timing_.receiveWait));
            if (connected_) {
                std::string error;
                if (!session_.Receive(batch_, step, error)) {
                    // The rest of the wait is then slept through; connecting again is left to Run,
                    // once the store is open.
                    Lost(error);
                }
            } else {
                std::this_thread::sleep_for(step);
            }
            Tick();
        }
    }

    // Used only while disconnected, so there is no connection to serve. It sleeps in steps of at
    // most 50 ms so that a stop is noticed soon.
    void Pause(std::chrono::milliseconds wait) {
        const auto until = Clock::now() + wait;
        while (!stop_() && Clock::now() < until) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
        }
    }

    void SetBroker(const std::string& state) { SetState("Broker", counts_.broker, state); }
    void SetDatabase(const std::string& state) { SetState("Database", counts_.database, state); }

    // Said once per change, not at every attempt.
    void SetState(const char* what, std::string& current, const std::string& state) {
        // The whole text is compared, so the same failure with another reason is said again.
        if (current == state) {
            return;
        }
        current = state;
        view_.Notice(std::string(what) + ": " + state);
        view_.Refresh(counts_);
    }

    // The rate over the last second or so, and the counts shown about once a second.
    void Tick(bool now = false) {
        const auto time = Clock::now();
        const auto elapsed = std::chrono::duration<double>(time - rateSince_).count();
        if (!now && elapsed < 1.0) {
            return;
        }
        if (elapsed > 0) {
            // Only records new to the store count: 150 of them in 1.5 s give 100 a second, while a
            // run of repeats gives 0.
            counts_.perSecond = static_cast<double>(counts_.stored - storedSince_) / elapsed;
        }
        rateSince_ = time;
        storedSince_ = counts_.stored;
        view_.Refresh(counts_);
    }

    MqttSession& session_;
    const StoreOpener& openStore_;
    ArchiveView& view_;
    const std::function<bool()>& stop_;
    const ArchiveTiming& timing_;
    Backoff brokerBackoff_;
    Backoff storeBackoff_;
    // Null before the first opening and again after a failed Store, which makes Run open it anew.
    std::unique_ptr<RecordStore> store_;
    bool connected_ = false;
    // Before connecting again: a session lost to another client, or a connection that ended soon.
    std::chrono::milliseconds reconnectWait_{0};
    Clock::time_point connectedAt_;
    std::vector<SessionMessage> batch_;  // received, not yet acknowledged
    ArchiveCounts counts_;
    Clock::time_point rateSince_ = Clock::now();
    uint64_t storedSince_ = 0;
};

}  // namespace

ArchiveEnd RunArchive(MqttSession& session, const StoreOpener& openStore, ArchiveView& view,
                      const std::function<bool()>& stop, const ArchiveTiming& timing) {
    // The loop keeps references to its arguments, the default timing included; that temporary
    // lives until the caller's full expression ends, and so outlasts the run.
    return ArchiveLoop(session, openStore, view, stop, timing).Run();
}

}  // namespace zorvane
