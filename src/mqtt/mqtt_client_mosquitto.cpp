// MqttClient over libmosquitto, driven by mosquitto_loop on a thread of ours.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "mqtt/broker_addresses.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_reason.h"
#include "mqtt/mqtt_tls.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long one turn of the loop waits for the network: what a Publish from another thread
// waits at most before it is sent.
constexpr int LOOP_WAIT_MS = 20;
constexpr milliseconds FIRST_BACKOFF{1000};
constexpr milliseconds MAX_BACKOFF{30000};
// After a clean disconnect, how long the DISCONNECT is given to leave.
constexpr milliseconds GOODBYE{500};
// How long one of a name's addresses may take to answer before the next is tried.
constexpr milliseconds ADDRESS_WAIT{10000};

void InitLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

struct Outgoing {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
    MqttClient::PublishDone done;
};

class MosquittoClient final : public MqttClient {
  public:
    explicit MosquittoClient(const MqttSettings& settings) : settings_(settings) {}

    ~MosquittoClient() override { Stop(milliseconds(0)); }

    void OnConnection(ConnectionHandler handler) override { onConnection_ = std::move(handler); }
    void OnMessage(MessageHandler handler) override { onMessage_ = std::move(handler); }
    void LimitMessages(size_t bytes, OversizeHandler oversize) override {
        messageLimit_ = bytes;
        onOversize_ = std::move(oversize);
    }

    void Start() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
    }

    void Publish(const std::string& topic, const std::string& payload, int qos, bool retain,
                 PublishDone done) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back({topic, payload, qos, retain, std::move(done)});
        wake_.notify_all();
    }

    void Subscribe(const std::string& topic, int qos) override {
        std::lock_guard<std::mutex> lock(mutex_);
        subscriptions_.emplace_back(topic, qos);
        newSubscriptions_ = true;
    }

    void Stop(milliseconds drain) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable() || stopRequested_) {
                return;
            }
            stopRequested_ = true;
            drainUntil_ = Clock::now() + drain;
            wake_.notify_all();
        }
        thread_.join();
    }

  private:
    // --- the client's thread from here on ---

    void Run() {
        milliseconds backoff = FIRST_BACKOFF;
        std::string reason;
        Tell({MqttConnection::Connecting, {}});
        while (!StopRequested()) {
            const bool reached = Session(reason);
            FailAll();
            if (StopRequested()) {
                break;
            }
            // Said at once, so that nobody takes the link for up while the client waits.
            Tell({refused_ ? MqttConnection::Refused : MqttConnection::Connecting, reason});
            if (reached) {
                backoff = FIRST_BACKOFF;
            }
            // Waits before the next try, answering publishes meanwhile: there is no connection.
            const auto next = Clock::now() + backoff;
            backoff = std::min(backoff * 2, MAX_BACKOFF);
            std::unique_lock<std::mutex> lock(mutex_);
            while (!stopRequested_ && Clock::now() < next) {
                FailQueued(lock);
                wake_.wait_until(lock, next, [&] { return stopRequested_ || !queue_.empty(); });
            }
        }
        FailAll();
    }

    // One connection from its first try to its end. True when the broker accepted it; reason
    // says why it ended (empty after a clean stop). A name's addresses are tried in turn until
    // one answers; TLS still checks the certificate against the name.
    bool Session(std::string& reason) {
        reason.clear();
        std::string error;
        const std::vector<std::string> addresses =
            BrokerAddresses(settings_.address.host, settings_.address.port, error);
        if (addresses.empty()) {
            reason = settings_.address.host + ": " + error;
            return false;
        }
        std::string tried;  // each address that did not answer, with why
        for (size_t i = 0; i < addresses.size(); ++i) {
            const bool last = i + 1 == addresses.size();
            bool answered = false;
            const bool reached = Attempt(addresses[i], last, reason, answered);
            if (answered || StopRequested()) {
                return reached;
            }
            tried += (tried.empty() ? "" : "; ") + addresses[i] + ": " +
                     (reason.empty() ? "no answer" : reason);
        }
        if (addresses.size() > 1) {
            reason = "no address of " + settings_.address.host + " answered (" + tried + ")";
        }
        return false;
    }

    // A connection to one address of the broker. answered: the broker was there, whether or not
    // it took the connection (a refusal, a certificate that fails, a connection that ended), so
    // that no other address is worth a try. Unless last, an address that has not answered within
    // ADDRESS_WAIT gives way to the next.
    bool Attempt(const std::string& address, bool last, std::string& reason, bool& answered) {
        reason.clear();
        refused_ = false;
        connected_ = false;
        lastError_.clear();
        mosquitto* mosq = Make(reason);
        if (mosq == nullptr) {
            answered = true;  // nothing another address would change
            return false;
        }
        bool reached = false;
        // Without waiting for the TCP handshake, so that a stop is never held by a broker that
        // does not answer; the loop finishes the connection.
        int rc =
            mosquitto_connect_bind_async(mosq, address.c_str(), settings_.address.port,
                                         static_cast<int>(settings_.keepAlive.count()), nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            reason = ErrorText(rc);
            mosquitto_destroy(mosq);
            return false;
        }
        const auto giveWay = Clock::now() + ADDRESS_WAIT;
        bool goodbye = false;
        Clock::time_point goodbyeUntil{};
        for (;;) {
            if (connected_) {
                reached = true;
                SendQueued(mosq);
                if (!goodbye && StopDue()) {
                    mosquitto_disconnect_v5(mosq, 0, nullptr);  // normal: no last will
                    goodbye = true;
                    goodbyeUntil = Clock::now() + GOODBYE;
                }
            } else if (StopRequested() && !goodbye) {
                break;  // never connected: nothing to say goodbye to
            } else if (!last && Clock::now() >= giveWay) {
                reason = "no answer within " + std::to_string(ADDRESS_WAIT.count() / 1000) + " s";
                break;
            }
            rc = mosquitto_loop(mosq, LOOP_WAIT_MS, 1);
            if (refused_) {
                reason = refusal_;
                answered = true;
                break;
            }
            if (rc != MOSQ_ERR_SUCCESS) {
                if (!goodbye) {
                    reason = ErrorText(rc);
                }
                // Refused or unreachable at the TCP level: the next address may answer.
                answered = reached || !(rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_NO_CONN ||
                                        rc == MOSQ_ERR_CONN_LOST);
                break;
            }
            if (goodbye && Clock::now() >= goodbyeUntil) {
                break;
            }
        }
        answered = answered || reached;
        connected_ = false;
        mosquitto_destroy(mosq);
        return reached;
    }

    mosquitto* Make(std::string& reason) {
        InitLibrary();
        // libmosquitto 2.0 refuses such an id only after zeroing the new client, whose sockets
        // then read as descriptor 0: freeing it would close the process's standard input. The
        // library is never asked.
        if (settings_.clientId.empty() ||
            mosquitto_validate_utf8(settings_.clientId.c_str(),
                                    static_cast<int>(settings_.clientId.size())) !=
                MOSQ_ERR_SUCCESS) {
            reason = "the client id is not UTF-8 text without control characters";
            return nullptr;
        }
        mosquitto* mosq = mosquitto_new(settings_.clientId.c_str(), true, this);
        if (mosq == nullptr) {
            reason = "the MQTT library could not make a client";
            return nullptr;
        }
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_connect_v5_callback_set(mosq, &MosquittoClient::Connected);
        mosquitto_publish_v5_callback_set(mosq, &MosquittoClient::Published);
        mosquitto_message_v5_callback_set(mosq, &MosquittoClient::Message);
        mosquitto_log_callback_set(mosq, &MosquittoClient::Log);
        int rc = MOSQ_ERR_SUCCESS;
        if (!settings_.user.empty()) {
            rc = mosquitto_username_pw_set(
                mosq, settings_.user.c_str(),
                settings_.password ? settings_.password->c_str() : nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS && settings_.will) {
            const MqttWill& will = *settings_.will;
            rc = mosquitto_will_set_v5(mosq, will.topic.c_str(),
                                       static_cast<int>(will.payload.size()), will.payload.data(),
                                       will.qos, will.retain, nullptr);
        }
        if (rc == MOSQ_ERR_SUCCESS && settings_.address.tls) {
            rc = MqttTlsConfigure(mosq, settings_, lastError_);
        }
        if (rc != MOSQ_ERR_SUCCESS) {
            reason = ErrorText(rc);
            mosquitto_destroy(mosq);
            return nullptr;
        }
        return mosq;
    }

    static MosquittoClient& Self(void* obj) { return *static_cast<MosquittoClient*>(obj); }

    static void Connected(mosquitto* mosq, void* obj, int rc, int, const mosquitto_property*) {
        MosquittoClient& self = Self(obj);
        if (rc != 0) {
            self.refused_ = true;
            self.refusal_ = MqttReasonText(rc);
            return;
        }
        self.connected_ = true;
        std::vector<std::pair<std::string, int>> subscriptions;
        {
            std::lock_guard<std::mutex> lock(self.mutex_);
            subscriptions = self.subscriptions_;
            self.newSubscriptions_ = false;
        }
        for (const auto& [topic, qos] : subscriptions) {
            mosquitto_subscribe_v5(mosq, nullptr, topic.c_str(), qos, 0, nullptr);
        }
        self.Tell({MqttConnection::Connected, {}});
    }

    static void Published(mosquitto*, void* obj, int mid, int reasonCode,
                          const mosquitto_property*) {
        MosquittoClient& self = Self(obj);
        const auto it = self.inFlight_.find(mid);
        if (it == self.inFlight_.end()) {
            return;
        }
        PublishDone done = std::move(it->second);
        self.inFlight_.erase(it);
        if (done) {
            done(reasonCode);
        }
    }

    static void Message(mosquitto*, void* obj, const mosquitto_message* message,
                        const mosquitto_property*) {
        MosquittoClient& self = Self(obj);
        const auto size = static_cast<size_t>(message->payloadlen);
        if (self.messageLimit_ != 0 && size > self.messageLimit_) {
            if (self.onOversize_) {
                self.onOversize_(message->topic, size);
            }
            return;
        }
        if (self.onMessage_) {
            self.onMessage_(message->topic,
                            std::string(static_cast<const char*>(message->payload),
                                        static_cast<size_t>(message->payloadlen)),
                            message->retain);
        }
    }

    static void Log(mosquitto*, void* obj, int level, const char* text) {
        if (level == MOSQ_LOG_ERR && text != nullptr) {
            Self(obj).lastError_ = text;
        }
    }

    std::string ErrorText(int rc) const {
        // "connection refused", as the other reasons read.
        std::string text = mosquitto_strerror(rc);
        if (!text.empty() && text.back() == '.') {
            text.pop_back();
        }
        if (!text.empty()) {
            text.front() =
                static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
        }
        if (!lastError_.empty()) {
            text += " (" + lastError_ + ")";
        }
        return text;
    }

    void SendQueued(mosquitto* mosq) {
        std::deque<Outgoing> batch;
        std::vector<std::pair<std::string, int>> subscriptions;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(queue_);
            if (newSubscriptions_) {
                subscriptions = subscriptions_;
                newSubscriptions_ = false;
            }
        }
        for (const auto& [topic, qos] : subscriptions) {
            mosquitto_subscribe_v5(mosq, nullptr, topic.c_str(), qos, 0, nullptr);
        }
        for (Outgoing& out : batch) {
            int mid = 0;
            const int rc = mosquitto_publish_v5(mosq, &mid, out.topic.c_str(),
                                                static_cast<int>(out.payload.size()),
                                                out.payload.data(), out.qos, out.retain, nullptr);
            if (rc != MOSQ_ERR_SUCCESS) {
                if (out.done) {
                    out.done(PublishFailure(rc));
                }
                continue;
            }
            if (out.qos == 0) {
                // Its callback may come at once; a QoS 0 message has nothing more to wait for.
                if (out.done) {
                    out.done(0);
                }
            } else {
                inFlight_[mid] = std::move(out.done);
            }
        }
    }

    // What a publish that the library would not send comes to: a message larger than the broker
    // takes (its maximum packet size, told at the connection) is refused as the broker would
    // refuse it; anything else may go on a later connection.
    static int PublishFailure(int rc) {
        return rc == MOSQ_ERR_OVERSIZE_PACKET || rc == MOSQ_ERR_PAYLOAD_SIZE
                   ? MQTT_RC_PACKET_TOO_LARGE
                   : MQTT_NOT_SENT;
    }

    // Publishes that can no longer be acknowledged: those in flight, then those queued.
    void FailAll() {
        std::map<int, PublishDone> lost;
        lost.swap(inFlight_);
        for (auto& [mid, done] : lost) {
            if (done) {
                done(MQTT_NOT_SENT);
            }
        }
        std::unique_lock<std::mutex> lock(mutex_);
        FailQueued(lock);
    }

    void FailQueued(std::unique_lock<std::mutex>& lock) {
        while (!queue_.empty()) {
            Outgoing out = std::move(queue_.front());
            queue_.pop_front();
            if (out.done) {
                lock.unlock();
                out.done(MQTT_NOT_SENT);
                lock.lock();
            }
        }
    }

    void Tell(const MqttConnectionEvent& event) {
        if (onConnection_) {
            onConnection_(event);
        }
    }

    bool StopRequested() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopRequested_;
    }

    // Stop was asked, and everything asked before it is done or the drain time is over.
    bool StopDue() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopRequested_ &&
               ((queue_.empty() && inFlight_.empty()) || Clock::now() >= drainUntil_);
    }

    const MqttSettings settings_;
    ConnectionHandler onConnection_;
    MessageHandler onMessage_;
    size_t messageLimit_ = 0;
    OversizeHandler onOversize_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Outgoing> queue_;
    std::vector<std::pair<std::string, int>> subscriptions_;
    bool newSubscriptions_ = false;
    bool stopRequested_ = false;
    Clock::time_point drainUntil_{};
    std::thread thread_;

    // The client's thread only.
    std::map<int, PublishDone> inFlight_;
    bool connected_ = false;
    bool refused_ = false;
    std::string refusal_;
    std::string lastError_;
};

}  // namespace

std::unique_ptr<MqttClient> MqttClient::Create(const MqttSettings& settings, std::string& error) {
    InitLibrary();
    int major = 0, minor = 0, revision = 0;
    mosquitto_lib_version(&major, &minor, &revision);
    if (major < 2) {
        error = "The MQTT library is too old (" + std::to_string(major) + "." +
                std::to_string(minor) + "): MQTT 5 needs libmosquitto 2.";
        return nullptr;
    }
    return std::make_unique<MosquittoClient>(settings);
}

}  // namespace zorvane
