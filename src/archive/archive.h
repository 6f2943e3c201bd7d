#pragma once
// The archive's loop: the stations' records from the broker into the store, each acknowledged to
// the broker only once the transaction holding it has committed. A record received but not yet
// stored is the broker's still: lost with the process or the connection, it comes again, and the
// store knows it when it does. Portable: the broker and the database are reached only through
// MqttSession and RecordStore.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mqtt/archive_session.h"
#include "archive/record_store.h"

namespace zorvane {

// The topic under each station's prefix that its records come on.
constexpr const char* RECORDS_TOPIC_SUFFIX = "/records";

// The station of a records topic: the topic without its "/records" (the topic itself otherwise).
std::string StationOfTopic(const std::string& topic);

struct ArchiveCounts {
    uint64_t stored = 0;                // records kept by this run
    uint64_t again = 0;                 // records that came again and were kept before
    uint64_t conflicts = 0;             // an id kept before with other content
    uint64_t rejected = 0;              // messages that are no record
    double perSecond = 0;               // records stored a second, over the last second or so
    std::string broker = "starting";    // "connected", "waiting: WHY" ...
    std::string database = "starting";  // "connected", "waiting: WHY" ...
};

// What the loop shows of itself; called on the loop's thread.
class ArchiveView {
  public:
    virtual ~ArchiveView() = default;
    // A line for the log: a state that changed, with why; a conflict or a rejected message.
    virtual void Notice(const std::string& text) = 0;
    // The counts and states now: at every change of state, and about once a second.
    virtual void Refresh(const ArchiveCounts& counts) = 0;
};

struct ArchiveTiming {
    // Waits between attempts, doubling from the first to the last, for the broker and for the
    // database each.
    std::chrono::milliseconds firstBackoff{1000};
    std::chrono::milliseconds lastBackoff{30000};
    // How long one Receive waits for messages.
    std::chrono::milliseconds receiveWait{250};
    // The wait before connecting again when another client took the session (a second archive
    // on the same id): long, so two archives do not take it from each other without end.
    std::chrono::milliseconds takenOverWait{60000};
    // A connection that ends sooner than this after it began is connected again only after the
    // broker's backoff (two archives on one id take the session from each other so; mosquitto
    // closes the older without a reason); one that lasted is connected again at once.
    std::chrono::milliseconds steadyConnection{60000};
};

// Opens the store; null with why when the database cannot be reached or refuses.
using StoreOpener = std::function<std::unique_ptr<RecordStore>(std::string& error)>;

// How a run ended.
struct ArchiveEnd {
    // Messages received but not stored when the stop came (the database refusing them): never
    // acknowledged, so the broker still holds them.
    size_t leftWithBroker = 0;
};

// Opens the store, connects and then, until stop() says so: receives a batch, stores it in one
// transaction and only then acknowledges it. A store that refuses keeps the batch in hand (the
// connection kept alive meanwhile) and is opened again after a backoff; a connection lost drops
// the batch in hand, which the broker sends again; one taken over by another client with the same
// id is said so and waits takenOverWait before connecting again. Once stop() is true the batch in
// hand is stored and acknowledged, if the database takes it, and the session ends cleanly.
ArchiveEnd RunArchive(MqttSession& session, const StoreOpener& openStore, ArchiveView& view,
                      const std::function<bool()>& stop, const ArchiveTiming& timing = {});

}  // namespace zorvane
