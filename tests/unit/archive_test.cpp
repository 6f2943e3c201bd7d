// The archive's loop against a broker session and a store of this test's: what is stored, what is
// acknowledged, and in which order.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>

#include "archive/archive.h"

using namespace zorvane;

namespace {

// Everything the loop did to the broker and the store, in order: "connect", "store 1,2",
// "ack 1,2", "disconnect", "open", "open refused", "store refused 1,2".
using Log = std::vector<std::string>;

// Joins with commas and puts none before the first, so {"1","2"} gives "1,2" and an empty list
// gives "". The tests compare log entries as whole strings, so this format is part of what they
// expect.
std::string Ids(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids) {
        text += (text.empty() ? "" : ",") + id;
    }
    return text;
}

// A broker that delivers its queue in batches; what is not acknowledged on a connection comes
// again on the next one, as a persistent session's broker does.
class FakeSession : public MqttSession {
  public:
    FakeSession(Log& log) : log_(log) {}

    // A message whose payload is "ID" or "ID:CONTENT", on TOPIC.
    void Publish(const std::string& topic, const std::string& payload) {
        queue_.push_back({0, 0, topic, payload, false});
    }
    // The next batches Receive hands over are at most this large.
    size_t batchSize = 100;
    // Connect refuses this many times with this reason.
    int refusals = 0;
    std::string refusal = "connection refused";
    // The connection is lost at the n-th Acknowledge (1: the first); 0: never.
    int loseAtAck = 0;
    // That loss is the broker's: another client took the session.
    bool takenOver = false;
    std::vector<std::chrono::steady_clock::time_point> connects;
    std::function<void()> onReceive;
    std::set<std::string> acknowledged;  // payloads the broker has been told of, for good

    bool Connect(bool& sessionPresent, std::string& error) override {
        if (refusals > 0) {
            --refusals;
            log_.push_back("connect refused");
            error = refusal;
            return false;
        }
        log_.push_back("connect");
        connects.push_back(std::chrono::steady_clock::now());
        lost_ = false;
        ++connection_;
        sessionPresent = connection_ > 1;
        // Everything in flight on the last connection comes again.
        for (auto it = inFlight_.rbegin(); it != inFlight_.rend(); ++it) {
            it->duplicate = true;
            queue_.push_front(*it);
        }
        inFlight_.clear();
        return true;
    }

    bool Receive(std::vector<SessionMessage>& messages, std::chrono::milliseconds,
                 std::string&) override {
        if (onReceive) {
            onReceive();
        }
        // The limit counts everything unacknowledged, not just this call's messages. With
        // batchSize 2 and 1,2 still in flight, 3 stays queued until they are acknowledged. An
        // empty queue returns true at once, without waiting out the timeout.
        while (!queue_.empty() && inFlight_.size() < batchSize) {
            SessionMessage message = queue_.front();
            queue_.pop_front();
            message.connection = connection_;
            // The count runs on across connections, so an id from an earlier connection does not
            // match a message delivered again on this one.
            message.packetId = ++packetId_;
            inFlight_.push_back(message);
            messages.push_back(message);
        }
        return true;
    }

    bool Acknowledge(const std::vector<SessionMessage>& messages, std::string& error) override {
        if (++acks_ == loseAtAck) {
            log_.push_back("ack lost");
            error = takenOver ? "session taken over" : "connection lost";
            lost_ = true;
            return false;
        }
        std::vector<std::string> ids;
        for (const SessionMessage& message : messages) {
            if (message.connection != connection_) {
                continue;
            }
            ids.push_back(message.payload.substr(0, message.payload.find(':')));
            acknowledged.insert(message.payload);
            inFlight_.erase(std::remove_if(inFlight_.begin(), inFlight_.end(),
                                           [&](const SessionMessage& m) {
                                               return m.packetId == message.packetId;
                                           }),
                            inFlight_.end());
        }
        log_.push_back("ack " + Ids(ids));
        return true;
    }

    void Disconnect() override { log_.push_back("disconnect"); }

    bool TakenOver() const override { return lost_ && takenOver; }

    // True once every published message has been both delivered and acknowledged; the default stop
    // of Archive waits for this.
    bool Idle() const { return queue_.empty() && inFlight_.empty(); }

  private:
    Log& log_;
    std::deque<SessionMessage> queue_;
    std::vector<SessionMessage> inFlight_;
    uint64_t connection_ = 0;
    uint16_t packetId_ = 0;
    int acks_ = 0;
    bool lost_ = false;
};

// A database of id -> content; "bad" payloads are no record.
struct FakeDatabase {
    // The value is the whole payload, id included ("7" -> "7:old"), because Store compares whole
    // payloads.
    std::map<std::string, std::string> kept;
    // Gets an entry only when a record is new, so it shows the order in which records were first
    // kept.
    std::vector<std::pair<std::string, std::string>> stations;  // id, station
    int openRefusals = 0;
    int storeRefusals = 0;
    // The error given for a refused open and for a refused store alike.
    std::string reason = "could not connect to server";
    int opened = 0;
};

class FakeStore : public RecordStore {
  public:
    FakeStore(FakeDatabase& db, Log& log) : db_(db), log_(log) {}
    bool Store(const std::vector<ArchiveMessage>& batch, std::vector<StoreOutcome>& outcomes,
               std::string& error) override {
        std::vector<std::string> ids;
        for (const ArchiveMessage& message : batch) {
            ids.push_back(message.payload.substr(0, message.payload.find(':')));
        }
        if (db_.storeRefusals > 0) {
            --db_.storeRefusals;
            log_.push_back("store refused " + Ids(ids));
            error = db_.reason;
            return false;
        }
        log_.push_back("store " + Ids(ids));
        outcomes.clear();
        for (const ArchiveMessage& message : batch) {
            const std::string id = message.payload.substr(0, message.payload.find(':'));
            StoreOutcome outcome{StoredAs::New, id, {}, {}};
            if (message.payload == "bad") {
                outcome.as = StoredAs::Rejected;
                outcome.why = "not JSON";
            } else if (const auto it = db_.kept.find(id); it != db_.kept.end()) {
                outcome.as = it->second == message.payload ? StoredAs::Again : StoredAs::Conflict;
            } else {
                db_.kept[id] = message.payload;
                db_.stations.emplace_back(id, message.station);
            }
            outcomes.push_back(outcome);
        }
        return true;
    }

  private:
    FakeDatabase& db_;
    Log& log_;
};

// Keeps every notice but only the latest counts, so after a run last holds the final state.
struct Notices : ArchiveView {
    std::vector<std::string> lines;
    ArchiveCounts last;
    void Notice(const std::string& text) override { lines.push_back(text); }
    void Refresh(const ArchiveCounts& counts) override { last = counts; }
    // Counts the lines that contain text, so a test can name just the part of a notice it cares
    // about.
    size_t Count(const std::string& text) const {
        return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }
};

const ArchiveTiming FAST{std::chrono::milliseconds(1), std::chrono::milliseconds(4),
                         std::chrono::milliseconds(1), std::chrono::milliseconds(200)};

// One test's whole setup: set the fields, call Run, then read log, db and view. The log is
// declared before the session because the session is built with a reference to it. The default
// stop captures this, so an Archive must stay where it was built.
struct Archive {
    Log log;
    FakeSession session{log};
    FakeDatabase db;
    Notices view;
    // Stops once the broker has nothing left and nothing unacknowledged, or after many turns
    // (a loop that never gets there fails the test instead of hanging it).
    std::function<bool()> stop = [this] { return session.Idle() || ++turns > 100000; };
    int turns = 0;

    ArchiveEnd Run() {
        // Called for each attempt to open the store. A null result with error set is a refusal;
        // otherwise every call gives a new FakeStore on the same database.
        StoreOpener open = [this](std::string& error) -> std::unique_ptr<RecordStore> {
            if (db.openRefusals > 0) {
                --db.openRefusals;
                log.push_back("open refused");
                error = db.reason;
                return nullptr;
            }
            ++db.opened;
            log.push_back("open");
            return std::make_unique<FakeStore>(db, log);
        };
        return RunArchive(session, open, view, stop, FAST);
    }
};

TEST(ArchiveLoop, StoresEachBatchThenAcknowledgesIt) {
    Archive archive;
    // Three messages with room for two in flight: 3 can only arrive after 1,2 have been
    // acknowledged, which gives the two rounds in the log.
    archive.session.batchSize = 2;
    archive.session.Publish("zorvane/a/records", "1");
    archive.session.Publish("plant/b/c/records", "2");
    archive.session.Publish("zorvane/a/records", "3");
    const ArchiveEnd end = archive.Run();

    EXPECT_EQ(archive.log,
              (Log{"open", "connect", "store 1,2", "ack 1,2", "store 3", "ack 3", "disconnect"}));
    EXPECT_EQ(end.leftWithBroker, 0u);
    EXPECT_EQ(archive.db.stations,
              (std::vector<std::pair<std::string, std::string>>{
                  {"1", "zorvane/a"}, {"2", "plant/b/c"}, {"3", "zorvane/a"}}));
    EXPECT_EQ(archive.view.last.stored, 3u);
    EXPECT_EQ(archive.view.last.broker, "disconnected");
}

// The log shows "connect" only once: after the refused store the loop opens the database anew but
// keeps the broker session and the batch it already holds.
TEST(ArchiveLoop, ARefusedBatchIsNeverAcknowledgedAndIsStoredOnceTheDatabaseTakesIt) {
    Archive archive;
    archive.session.Publish("s/records", "1");
    archive.session.Publish("s/records", "2");
    archive.db.openRefusals = 2;  // away at the start: no session with the broker yet
    archive.db.storeRefusals = 1;
    archive.db.reason = "the disk is full";
    archive.Run();

    EXPECT_EQ(archive.log,
              (Log{"open refused", "open refused", "open", "connect", "store refused 1,2", "open",
                   "store 1,2", "ack 1,2", "disconnect"}));
    // The reason is said once per change of state, not at every attempt.
    EXPECT_EQ(archive.view.Count("Database: waiting: the disk is full"), 2u);
    // Two waits and two recoveries: both refused opens share one notice, and the refused store
    // adds the second.
    EXPECT_EQ(archive.view.Count("Database: connected"), 2u);
    EXPECT_EQ(archive.view.last.stored, 2u);
}

TEST(ArchiveLoop, MessagesThatArriveWhileTheDatabaseIsAwayJoinTheBatchInHand) {
    Archive archive;
    archive.session.Publish("s/records", "1");
    archive.db.storeRefusals = 2;
    int receives = 0;
    archive.session.onReceive = [&] {
        // The first Receive hands over 1, whose store is refused. The second publishes 2 before
        // reading the queue, so 2 joins 1 while the database is still away.
        if (++receives == 2) {
            archive.session.Publish("s/records", "2");
        }
    };
    archive.Run();
    EXPECT_EQ(std::count(archive.log.begin(), archive.log.end(), "ack 1"), 0);
    // Entries are compared whole, and a refused attempt reads "store refused ...", so this counts
    // only the store that succeeded.
    EXPECT_EQ(std::count(archive.log.begin(), archive.log.end(), "store 1,2"), 1);
    EXPECT_EQ(std::count(archive.log.begin(), archive.log.end(), "ack 1,2"), 1);
}

TEST(ArchiveLoop, AConnectionLostBeforeTheAcknowledgementBringsTheBatchAgainAndItIsKeptOnce) {
    Archive archive;
    archive.session.Publish("s/records", "1");
    archive.session.Publish("s/records", "2");
    archive.session.loseAtAck = 1;
    archive.Run();

    EXPECT_EQ(archive.log, (Log{"open", "connect", "store 1,2", "ack lost", "connect", "store 1,2",
                                "ack 1,2", "disconnect"}));
    // Both records were kept before the acknowledgement was lost. The second delivery finds equal
    // payloads and counts as again, so stored stays at 2.
    EXPECT_EQ(archive.view.last.stored, 2u);
    EXPECT_EQ(archive.view.last.again, 2u);
    EXPECT_EQ(archive.db.kept.size(), 2u);
}

// A second archive on the same id takes the session: said as such, and this one waits its long
// wait before taking it back.
TEST(ArchiveLoop, ASessionTakenOverIsSaidAndWaitedOutBeforeConnectingAgain) {
    for (const bool takenOver : {false, true}) {
        SCOPED_TRACE(takenOver ? "taken over" : "lost");
        Archive archive;
        archive.session.Publish("s/records", "1");
        archive.session.loseAtAck = 1;
        archive.session.takenOver = takenOver;
        archive.Run();
        EXPECT_EQ(archive.log, (Log{"open", "connect", "store 1", "ack lost", "connect", "store 1",
                                    "ack 1", "disconnect"}));
        ASSERT_EQ(archive.session.connects.size(), 2u);
        const auto between = archive.session.connects[1] - archive.session.connects[0];
        if (takenOver) {
            EXPECT_GE(between, FAST.takenOverWait);
            EXPECT_EQ(archive.view.Count("Broker: waiting: session taken over; is another archive "
                                         "running with this --archive-id? Trying again in 1 s"),
                      1u);
        }
    }
}

// A station's name comes from the broker: nothing in it drives the operator's terminal (C0, C1).
TEST(ArchiveLoop, ANoticeShowsAStationsControlCharactersEscaped) {
    Archive archive;
    archive.session.Publish(
        "zorvane/\xc2\x9b"
        "2J\x1b[0m/records",
        "bad");
    archive.Run();
    EXPECT_EQ(archive.view.Count(
                  "Rejected: a message of zorvane/\\u009b2J\\x1b[0m: not JSON; kept apart"),
              1u);
}

TEST(ArchiveLoop, ConflictsAndRejectedMessagesAreReportedCountedAndAcknowledged) {
    Archive archive;
    archive.db.kept["7"] = "7:old";
    archive.session.Publish("zorvane/a/records", "7:new");
    archive.session.Publish("zorvane/b/records", "bad");
    archive.session.Publish("zorvane/b/records", "8");
    archive.Run();

    EXPECT_EQ(archive.log, (Log{"open", "connect", "store 7,bad,8", "ack 7,bad,8", "disconnect"}));
    EXPECT_EQ(archive.view.Count("Conflict: record 7 of zorvane/a"), 1u);
    EXPECT_EQ(archive.view.Count("Rejected: a message of zorvane/b: not JSON; kept apart"), 1u);
    EXPECT_EQ(archive.view.last.conflicts, 1u);
    EXPECT_EQ(archive.view.last.rejected, 1u);
    EXPECT_EQ(archive.view.last.stored, 1u);
    EXPECT_EQ(archive.db.kept["7"], "7:old");
}

TEST(ArchiveLoop, ARefusingBrokerIsTriedAgainAndItsReasonSaidOnce) {
    Archive archive;
    archive.session.refusals = 3;
    archive.session.refusal = "not authorised";
    archive.session.Publish("s/records", "1");
    archive.Run();

    EXPECT_EQ(archive.log, (Log{"open", "connect refused", "connect refused", "connect refused",
                                "connect", "store 1", "ack 1", "disconnect"}));
    EXPECT_EQ(archive.view.Count("Broker: waiting: not authorised"), 1u);
}

TEST(ArchiveLoop, AStopFinishesTheBatchInHandButNeverAcknowledgesWhatWasNotStored) {
    // Stopped with a batch just received: stored, acknowledged, then the goodbye.
    Archive stored;
    stored.session.Publish("s/records", "1");
    bool received = false;
    stored.session.onReceive = [&] { received = true; };
    // Turns true during the first Receive, when the batch is in hand but not yet stored.
    stored.stop = [&] { return received; };
    EXPECT_EQ(stored.Run().leftWithBroker, 0u);
    EXPECT_EQ(stored.log, (Log{"open", "connect", "store 1", "ack 1", "disconnect"}));

    // Stopped while the database refuses: nothing acknowledged, the broker keeps the batch.
    Archive refused;
    refused.session.Publish("s/records", "1");
    refused.session.Publish("s/records", "2");
    refused.db.storeRefusals = 1000;
    // Each refused store takes one off 1000, so the stop comes after two refusals, long before the
    // database would accept anything.
    refused.stop = [&] { return refused.db.storeRefusals <= 998; };
    EXPECT_EQ(refused.Run().leftWithBroker, 2u);
    EXPECT_TRUE(refused.session.acknowledged.empty());
    EXPECT_EQ(refused.log.back(), "disconnect");
}

// Only a final "/records" is cut off. A topic that is just "records" has no level before it and
// stays whole, as does one that ends otherwise.
TEST(ArchiveLoop, StationIsTheTopicWithoutItsRecordsLevel) {
    EXPECT_EQ(StationOfTopic("zorvane/bench-1/records"), "zorvane/bench-1");
    EXPECT_EQ(StationOfTopic("records"), "records");
    EXPECT_EQ(StationOfTopic("zorvane/x"), "zorvane/x");
}

}  // namespace
