// The session's packets in order over one connection at a time; see archive_session.h.
#include "mqtt/archive_session.h"

#include <algorithm>
#include <map>
#include <thread>

#include "mqtt/archive_session_packets.h"
#include "mqtt/archive_session_transport.h"
#include "link/deadline.h"
#include "mqtt/mqtt_reason.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t CONNECT_TIMEOUT_MS = 15000;
constexpr uint32_t SEND_TIMEOUT_MS = 15000;
constexpr uint16_t SUBSCRIBE_ID = 1;
// The broker's reason code for a session another client has taken with the same client id.
constexpr uint8_t SESSION_TAKEN_OVER = 0x8E;
// A buffer grown for a large packet is given back once it is read: a batch's bound is kept
// whatever came before.
constexpr size_t KEPT_BUFFER = 1024 * 1024;
// What one read from the connection takes at most.
constexpr size_t READ_SIZE = 16384;

// The broker's reason code, and its own words when it gave them.
std::string Reason(uint8_t code, const std::string& words) {
    return MqttReasonText(code) + (words.empty() ? "" : " (" + words + ")");
}

class Session final : public MqttSession {
  public:
    explicit Session(const MqttSessionOptions& options) : options_(options) {
        options_.receiveMaximum = std::max<uint16_t>(options_.receiveMaximum, 1);
        options_.maxPacketBytes = std::max<uint32_t>(options_.maxPacketBytes, 1024);
    }

    bool Connect(bool& sessionPresent, std::string& error) override {
        Drop();
        takenOver_ = false;
        if (!CheckOptions(error)) {
            return false;
        }
        transport_ = OpenSessionTransport(options_.settings, CONNECT_TIMEOUT_MS, error);
        if (!transport_) {
            return false;
        }
        ++connection_;
        const auto deadline = Clock::now() + std::chrono::milliseconds(CONNECT_TIMEOUT_MS);
        mqtt::ConnectFields fields;
        fields.clientId = options_.settings.clientId;
        fields.user = options_.settings.user;
        fields.password = options_.settings.password;
        fields.keepAliveSeconds =
            static_cast<uint16_t>(std::min<int64_t>(options_.settings.keepAlive.count(), 65535));
        fields.sessionExpirySeconds = static_cast<uint32_t>(
            std::clamp<int64_t>(options_.sessionExpiry.count(), 0, UINT32_MAX));
        fields.receiveMaximum = options_.receiveMaximum;
        fields.maximumPacketSize = options_.maxPacketBytes;
        mqtt::Incoming packet;
        error.clear();
        if (!Send(mqtt::EncodeConnect(fields), error) || !Next(deadline, packet, error)) {
            if (error.empty()) {
                error = "the broker did not answer in time";
            }
            return Lost("connecting", error);
        }
        if (packet.type != mqtt::PacketType::Connack) {
            error = "the broker answered the connection with something other than CONNACK";
            return Lost("connecting", error);
        }
        // Success is 0 alone: a code this client does not know is no success either.
        if (packet.connack.reason != 0) {
            error = "the broker refused the connection: " +
                    Reason(packet.connack.reason, packet.connack.reasonString);
            Drop();
            return false;
        }
        keepAlive_ = packet.connack.serverKeepAlive
                         ? std::chrono::seconds(*packet.connack.serverKeepAlive)
                         : std::chrono::seconds(fields.keepAliveSeconds);
        sent_ = Clock::now();
        if (!Subscribe(deadline, error)) {
            return false;
        }
        sessionPresent = packet.connack.sessionPresent;
        return true;
    }

    bool Receive(std::vector<SessionMessage>& messages, std::chrono::milliseconds wait,
                 std::string& error) override {
        const auto deadline = Clock::now() + wait;
        size_t taken = pending_.size();
        messages.insert(messages.end(), std::make_move_iterator(pending_.begin()),
                        std::make_move_iterator(pending_.end()));
        pending_.clear();
        if (!transport_) {
            error = "not connected";
            return false;
        }
        // What this session holds unacknowledged, whoever holds the messages now, and what of
        // the caller's it cannot count so (QoS 0, an earlier connection's).
        size_t bytes = held_;
        for (const SessionMessage& message : messages) {
            if (message.packetId == 0 || message.connection != connection_) {
                bytes += message.topic.size() + message.payload.size();
            }
        }
        if (bytes >= options_.batchBytes) {
            return Hold(deadline, error);
        }
        for (;;) {
            const auto now = Clock::now();
            // A ping well before the broker's limit (one and a half keep-alives of silence).
            const auto pingAt = sent_ + keepAlive_ / 2;
            if (keepAlive_.count() > 0 && !ping_ && now >= pingAt) {
                if (!Send(mqtt::EncodePingreq(), error)) {
                    return Lost("receiving", error);
                }
                ping_ = now;
            }
            // Once something came, only what is already there.
            auto until = deadline;
            if (taken > 0) {
                until = now;
            } else if (ping_) {
                until = std::min(deadline, PingDue());
            } else if (keepAlive_.count() > 0) {
                until = std::min(deadline, pingAt);
            }
            mqtt::Incoming packet;
            error.clear();
            if (!Next(until, packet, error)) {
                if (!error.empty()) {
                    return Lost("receiving", error);
                }
                // Judged only once what had come was read: its answer may have been there.
                if (ping_ && Clock::now() >= PingDue()) {
                    error = "the broker did not answer a keep-alive ping";
                    return Lost("receiving", error);
                }
                if (taken > 0 || Clock::now() >= deadline) {
                    return true;
                }
                continue;
            }
            if (!Take(packet, messages, error)) {
                return Lost("receiving", error);
            }
            if (packet.type == mqtt::PacketType::Publish) {
                ++taken;
                bytes += messages.back().topic.size() + messages.back().payload.size();
            }
            if (taken >= options_.receiveMaximum || bytes >= options_.batchBytes) {
                return true;
            }
        }
    }

    bool Acknowledge(const std::vector<SessionMessage>& messages, std::string& error) override {
        const bool ours = std::any_of(messages.begin(), messages.end(), [&](const auto& message) {
            return message.packetId != 0 && message.connection == connection_;
        });
        if (!ours) {
            return true;
        }
        if (!transport_) {
            error = "not connected";
            return false;
        }
        std::vector<uint8_t> acks;
        for (const SessionMessage& message : messages) {
            // Each once: a packet identifier acknowledged is the broker's to use again.
            const auto held = message.packetId != 0 && message.connection == connection_
                                  ? unacknowledged_.find(message.packetId)
                                  : unacknowledged_.end();
            if (held != unacknowledged_.end()) {
                held_ -= held->second;
                unacknowledged_.erase(held);
                const auto ack = mqtt::EncodePuback(message.packetId);
                acks.insert(acks.end(), ack.begin(), ack.end());
            }
        }
        return acks.empty() || Send(acks, error) || Lost("acknowledging", error);
    }

    bool TakenOver() const override { return takenOver_; }

    void Disconnect() override {
        std::string ignored;
        if (transport_) {
            // Reason 0: the session stays, its expiry as the connection set it.
            Send(mqtt::EncodeDisconnect(0), ignored);
        }
        Drop();
    }

  private:
    // When an unanswered ping makes the broker dead: a keep-alive after the ping, or after the
    // last bytes that came, whichever is later. Its answer waits behind what the broker sent
    // before it (a large message coming in, messages left unread while a batch was held), and a
    // broker still sending is alive.
    Clock::time_point PingDue() const { return std::max(*ping_, heard_) + keepAlive_; }

    // A batch in hand as large as it may be: nothing more is read (the broker's packets wait in
    // the connection) until wait has passed; pings go out meanwhile, so the broker keeps the
    // connection. Their answers wait behind the messages, so none is waited for now.
    bool Hold(Clock::time_point deadline, std::string& error) {
        ping_.reset();
        for (;;) {
            const auto now = Clock::now();
            if (keepAlive_.count() > 0 && now >= sent_ + keepAlive_ / 2 &&
                !Send(mqtt::EncodePingreq(), error)) {
                return Lost("receiving", error);
            }
            if (now >= deadline) {
                return true;
            }
            auto until = deadline;
            if (keepAlive_.count() > 0) {
                until = std::min(deadline, sent_ + keepAlive_ / 2);
            }
            std::this_thread::sleep_for(
                std::max<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(1)));
        }
    }

    // What MQTT cannot carry: no filter at all, or a field over its 65535 bytes.
    bool CheckOptions(std::string& error) const {
        if (options_.filters.empty()) {
            error = "no topic filter to subscribe to";
            return false;
        }
        const auto& settings = options_.settings;
        std::vector<std::pair<std::string, const std::string*>> fields = {
            {"the client id", &settings.clientId}, {"the user name", &settings.user}};
        if (settings.password) {
            fields.emplace_back("the password", &*settings.password);
        }
        for (const std::string& filter : options_.filters) {
            fields.emplace_back("the topic filter " + filter.substr(0, 64), &filter);
        }
        for (const auto& [name, text] : fields) {
            if (text->size() > 65535) {
                error = name + " is longer than MQTT's 65535 bytes";
                return false;
            }
        }
        return true;
    }

    bool Subscribe(Clock::time_point deadline, std::string& error) {
        if (!Send(mqtt::EncodeSubscribe(SUBSCRIBE_ID, options_.filters), error)) {
            return Lost("subscribing", error);
        }
        size_t bytes = 0;
        for (;;) {
            mqtt::Incoming packet;
            error.clear();
            if (!Next(deadline, packet, error)) {
                if (error.empty()) {
                    error = "the broker did not answer the subscription in time";
                }
                return Lost("subscribing", error);
            }
            if (packet.type != mqtt::PacketType::Suback) {
                // The session's messages may come first: as many as make a batch, then the
                // answer is read as Receive meets it, behind the rest.
                if (!Take(packet, pending_, error)) {
                    return Lost("subscribing", error);
                }
                if (packet.type == mqtt::PacketType::Publish) {
                    bytes += pending_.back().topic.size() + pending_.back().payload.size();
                    if (bytes >= options_.batchBytes) {
                        subscribing_ = true;
                        return true;
                    }
                }
                continue;
            }
            bool refused = false;
            if (!Subscribed(packet.suback, refused, error)) {
                if (refused) {
                    Disconnect();
                    return false;
                }
                return Lost("subscribing", error);
            }
            return true;
        }
    }

    // Whether the SUBACK grants every filter at QoS 1; else why, and whether the broker refused
    // (rather than answered something else).
    bool Subscribed(const mqtt::Suback& suback, bool& refused, std::string& error) const {
        const auto& reasons = suback.reasons;
        refused = false;
        if (suback.packetId != SUBSCRIBE_ID || reasons.size() != options_.filters.size()) {
            error = "the broker's SUBACK does not answer the subscription";
            return false;
        }
        for (size_t i = 0; i < reasons.size(); ++i) {
            // Granted QoS 0, the broker would keep nothing for the session: no less a
            // refusal than a failure's code.
            if (reasons[i] == 0 || reasons[i] >= MQTT_FIRST_FAILURE) {
                error = "the broker refused the subscription to " + options_.filters[i] + ": " +
                        (reasons[i] == 0 ? std::string("it grants QoS 0 only")
                                         : MqttReasonText(reasons[i]));
                refused = true;
                return false;
            }
        }
        return true;
    }

    // A packet that arrived between the connection's start and its end, taken in.
    bool Take(mqtt::Incoming& packet, std::vector<SessionMessage>& messages, std::string& error) {
        switch (packet.type) {
            case mqtt::PacketType::Publish: {
                // A packet identifier the broker uses again before its acknowledgement is taken
                // all the same, as is what comes past the Receive Maximum: mosquitto 2.0.11,
                // resuming a session whose messages were in flight when the archive was killed,
                // sends them again and more, and refusing them would refuse the same at every
                // reconnect, so the archive would take nothing ever again. Both copies are stored
                // before the one acknowledgement goes, and the store keeps each record once.
                // Counted until acknowledged: past the budget nothing more is read, so the
                // connection holds the broker back, however the caller keeps the messages.
                if (packet.publish.packetId != 0) {
                    const size_t size = packet.publish.topic.size() + packet.publish.payload.size();
                    unacknowledged_[packet.publish.packetId] += size;
                    held_ += size;
                }
                SessionMessage message;
                message.connection = connection_;
                message.packetId = packet.publish.packetId;
                message.topic = std::move(packet.publish.topic);
                message.payload = std::move(packet.publish.payload);
                message.duplicate = packet.publish.duplicate;
                messages.push_back(std::move(message));
                return true;
            }
            case mqtt::PacketType::Pingresp:
                ping_.reset();
                return true;
            case mqtt::PacketType::Suback: {
                bool refused = false;
                if (!subscribing_) {
                    error = "the broker sent a packet out of turn";
                    return false;
                }
                subscribing_ = false;
                return Subscribed(packet.suback, refused, error);
            }
            case mqtt::PacketType::Disconnect:
                takenOver_ = packet.disconnect.reason == SESSION_TAKEN_OVER;
                error = "the broker ended the connection: " +
                        Reason(packet.disconnect.reason, packet.disconnect.reasonString);
                if (takenOver_) {
                    error += ": another client connected with this client id (" +
                             options_.settings.clientId + ")";
                }
                return false;
            default:
                error = "the broker sent a packet out of turn";
                return false;
        }
    }

    // The next whole packet by deadline. False with error empty when none came in time; with
    // why when the connection failed or the packet is malformed.
    bool Next(Clock::time_point deadline, mqtt::Incoming& packet, std::string& error) {
        for (;;) {
            size_t length = 0;
            const auto framing = mqtt::FramePacket(buffer_.data() + used_, buffer_.size() - used_,
                                                   options_.maxPacketBytes, length, error);
            if (framing == mqtt::Framing::Malformed) {
                return false;
            }
            if (framing == mqtt::Framing::Whole) {
                const bool ok = mqtt::DecodePacket(buffer_.data() + used_, length, packet, error);
                used_ += length;
                return ok;
            }
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(used_));
            used_ = 0;
            // Room for the packet once, not doubled as it comes in (the last read may bring the
            // next packet's start); and no more kept after it.
            if (length + READ_SIZE > buffer_.capacity()) {
                buffer_.reserve(length + READ_SIZE);
            } else if (buffer_.capacity() > KEPT_BUFFER && length <= KEPT_BUFFER &&
                       buffer_.size() <= KEPT_BUFFER) {
                buffer_.shrink_to_fit();
            }
            uint8_t bytes[READ_SIZE];
            size_t count = 0;
            const SocketStatus status =
                transport_->Receive(bytes, sizeof bytes, count, MsUntil(deadline));
            if (status == SocketStatus::TimedOut) {
                error.clear();
                return false;
            }
            if (status != SocketStatus::Ok) {
                error = transport_->Problem(status);
                return false;
            }
            heard_ = Clock::now();
            buffer_.insert(buffer_.end(), bytes, bytes + count);
        }
    }

    bool Send(const std::vector<uint8_t>& bytes, std::string& error) {
        const SocketStatus status = transport_->Send(bytes.data(), bytes.size(), SEND_TIMEOUT_MS);
        if (status != SocketStatus::Ok) {
            error = transport_->Problem(status);
            BrokerSaid(error);
            return false;
        }
        sent_ = Clock::now();
        return true;
    }

    // A send that failed on a connection the broker ended ("connection reset"): its DISCONNECT,
    // when it came first, says why, as a session taken over by another client. Only what has
    // already arrived is read.
    void BrokerSaid(std::string& error) {
        for (int packets = 0; packets < 100; ++packets) {
            mqtt::Incoming packet;
            std::string why;
            if (!Next(Clock::now(), packet, why)) {
                return;
            }
            if (packet.type == mqtt::PacketType::Disconnect) {
                std::vector<SessionMessage> none;
                Take(packet, none, why);
                error = why;
                return;
            }
        }
    }

    // The connection is over: error says why, and while doing what.
    bool Lost(const char* doing, std::string& error) {
        error = FormatMqttUrl(options_.settings.address) + ": " + doing + ": " + error;
        Drop();
        return false;
    }

    void Drop() {
        transport_.reset();
        subscribing_ = false;
        buffer_.clear();
        used_ = 0;
        ping_.reset();
        pending_.clear();
        unacknowledged_.clear();
        held_ = 0;
    }

    MqttSessionOptions options_;
    std::unique_ptr<SessionTransport> transport_;
    uint64_t connection_ = 0;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;  // of buffer_, already decoded
    std::vector<SessionMessage> pending_;
    // The packet identifiers received on this connection and not yet acknowledged, with the bytes
    // (topics and payloads) of their messages, and those bytes in all.
    std::map<uint16_t, size_t> unacknowledged_;
    size_t held_ = 0;
    std::chrono::milliseconds keepAlive_{0};
    Clock::time_point sent_ = Clock::now();
    std::optional<Clock::time_point> ping_;  // when the unanswered ping went out
    Clock::time_point heard_;                // when bytes last came from the broker
    bool takenOver_ = false;                 // the last connection ended as a session taken over
    bool subscribing_ = false;               // the SUBACK comes behind the session's messages
};

}  // namespace

std::unique_ptr<MqttSession> MqttSession::Create(const MqttSessionOptions& options) {
    return std::make_unique<Session>(options);
}

}  // namespace zorvane
