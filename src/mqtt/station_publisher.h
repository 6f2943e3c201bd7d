#pragma once
// What a station publishes to the plant's broker under its prefix:
//
//   PREFIX/status   retained  {"online":true,"host":...,"since":...,"version":...,"client":...}
//                             once connected; "online":false as the last will, and from the
//                             station as it stops
//   PREFIX/state    retained  StationState::ToJson(), as /api/state serves it, at every change
//                             (at most 4 times a second)
//   PREFIX/records  QoS 1     every record, exactly the line that --report appends
//
// Records go through a spool on disk (RecordSpool) and leave it only once the broker has
// acknowledged them, one at a time and in order. The broker never holds up the bays: the
// station's state says how the link goes ("mqtt": {"state", "waiting"}). A record the broker
// refuses for a reason no retry changes (MqttRefusalIsFinal) is set aside into refusedFolder and
// the next goes. With a release topic, the station subscribes to it and hands on what comes.
// The station reads its own status topic back: a status there from another client
// id, online, is another station on the same prefix, and said.

#include <functional>
#include <memory>
#include <string>

#include "mqtt/mqtt_settings.h"
#include "records/records_file.h"
#include "station/station_state.h"

namespace zorvane {

struct StationPublisherOptions {
    MqttSettings settings;  // its will is set here
    std::string prefix;
    std::string reportPath;  // the record of truth: what the broker never took goes again
    std::string spoolFolder;
    std::string refusedFolder;  // where records refused for good are kept
    std::string host;
    std::string version;
    // station --release: the topic subscribed to (QoS 1), and who gets each message on it (on the
    // client's thread: it must not block).
    std::string releaseTopic;
    std::function<void(const std::string&)> release;
    // The most bytes a release message may have: a larger one goes to releaseOversize with its
    // size, unread and uncopied (on the client's thread: it must not block).
    size_t releaseLimit = 0;
    std::function<void(size_t)> releaseOversize;
};

class StationPublisher final : public RecordCopy {
  public:
    // Whether this build has an MQTT client at all.
    static bool Available();

    // Opens the spool (what an earlier run left there goes first) and starts connecting. Null
    // with why when the spool cannot be opened or this build has no MQTT; *spoolInUse (when
    // given) says whether another station holds the spool.
    static std::unique_ptr<StationPublisher> Start(const StationPublisherOptions& options,
                                                   StationStatus& status, std::string& error,
                                                   bool* spoolInUse = nullptr);
    ~StationPublisher() override;  // Stop()

    // Keeps the record in the spool, then publishes it when its turn comes. False with why when
    // the spool could not keep it.
    bool Take(const std::string& line, std::string& why) override;

    // Gives waiting records a few seconds to go, publishes the last state and "online":false,
    // and disconnects cleanly. What is still waiting stays in the spool for the next start.
    void Stop();

    class Impl;

  private:
    explicit StationPublisher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane
