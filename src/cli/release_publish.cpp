// zorvane-cli release publish: a release file to the plant's broker, retained, QoS 1, once the
// file is judged as a station would (the signature too when --key is given).
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "cli/command.h"
#include "cli/mqtt_options.h"
#include "cli/release_keys.h"
#include "mqtt/mqtt_reason.h"
#include "records/record_id.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// How long the broker has to take the connection and acknowledge the release.
constexpr std::chrono::seconds PUBLISH_WAIT{30};

// Filled by the parser through references to these fields, so it has to live until RunPublish has
// run.
struct PublishOptions {
    std::string file;
    std::string topic;
    std::vector<std::string> keys;
    MqttCommandLine mqtt;
};

// What the client's thread tells the command: the connection's end, the publish's outcome.
struct PublishProgress {
    // Guards the three fields below, which the client's callbacks write and RunPublish reads.
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    std::string failure;  // why the connection failed or was refused
    std::optional<int> reasonCode;
};

// Works from cheap to costly: options, then files, then the verdict, and the broker last, so
// nothing is connected for a release that would be refused. After that come two waits, one for the
// connection and one for the acknowledgement.
int RunPublish(const PublishOptions& options) {
    std::string error;
    if (!CheckTopicPrefix(options.topic, error, "--topic")) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    MqttSettings settings;
    if (!MakeClientSettings(options.mqtt, settings)) {
        return EXIT_USAGE;
    }
    int exitCode = EXIT_OK;
    const std::optional<std::vector<ReleaseKey>> keys = ReadReleaseKeys(options.keys, exitCode);
    std::string text;
    // Without --key, keys is an empty list rather than nullopt, so the run goes on. When the keys
    // fail, the release file is not read and exitCode keeps the keys' code.
    if (!keys || !ReadReleaseFile(options.file, text, exitCode)) {
        return exitCode;
    }
    // Without a key all but the signature is judged: what no station would take is never sent.
    const ReleaseVerdict verdict = JudgeRelease(text, {*keys, UtcNow(), {}});
    if (verdict.broken) {
        std::fprintf(stderr, "%s\n", RefusalText(options.file, verdict).c_str());
        return EXIT_INVALID_IMAGE;
    }
    const Release& release = *verdict.release;
    std::printf("%s", DescribeRelease(release).c_str());
    // verdict.key is an index into the list given to JudgeRelease, so it must be looked up in that
    // same list, in the same order.
    if (verdict.key) {
        std::printf("Signature: holds for %s\n", (*keys)[*verdict.key].name.c_str());
    } else {
        std::printf("Signature: not checked (no --key)\n");
    }

    // One publish and gone: a session of its own, nothing kept at the broker but the release.
    settings.clientId = "zorvane-release:" + NewRecordId();
    settings.will.reset();
    std::unique_ptr<MqttClient> client = MqttClient::Create(settings, error);
    if (!client) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_INTERNAL;
    }
    // Shared with both callbacks by value, so one that runs late still finds a live mutex and
    // fields.
    auto progress = std::make_shared<PublishProgress>();
    client->OnConnection([progress](const MqttConnectionEvent& event) {
        std::lock_guard<std::mutex> lock(progress->mutex);
        if (event.state == MqttConnection::Connected) {
            // Once connected, later events no longer set failure. Before that, a state without a
            // reason that is no refusal is passed over and the wait goes on.
            progress->connected = true;
        } else if (!progress->connected &&
                   (event.state == MqttConnection::Refused || !event.reason.empty())) {
            progress->failure =
                event.state == MqttConnection::Refused ? MqttConnectionText(event) : event.reason;
        }
        progress->changed.notify_all();
    });
    client->Start();
    const std::string broker = FormatMqttUrl(settings.address);
    // One deadline for both waits: if connecting takes 12 s, 18 s are left for the
    // acknowledgement.
    const auto until = std::chrono::steady_clock::now() + PUBLISH_WAIT;
    std::unique_lock<std::mutex> lock(progress->mutex);
    progress->changed.wait_until(lock, until,
                                 [&] { return progress->connected || !progress->failure.empty(); });
    // Tests connected, not failure: a client that failed once and connected before this thread
    // woke still publishes.
    if (!progress->connected) {
        const std::string why =
            progress->failure.empty() ? "no answer within 30 s" : progress->failure;
        lock.unlock();
        client->Stop(std::chrono::milliseconds(0));
        std::fprintf(stderr, "%s: no connection to the broker %s (%s). Nothing was published.\n",
                     options.file.c_str(), broker.c_str(), why.c_str());
        return EXIT_PORT;
    }
    // Released before calling the client, as its callbacks take this mutex: one run inside
    // Publish, on this thread, would otherwise block for good.
    lock.unlock();
    client->Publish(options.topic, text, 1, true, [progress](int reasonCode) {
        std::lock_guard<std::mutex> guard(progress->mutex);
        progress->reasonCode = reasonCode;
        progress->changed.notify_all();
    });
    lock.lock();
    progress->changed.wait_until(lock, until, [&] { return progress->reasonCode.has_value(); });
    // Copied under the lock, so that the checks below need no lock and see one value even if the
    // callback runs later.
    const std::optional<int> reasonCode = progress->reasonCode;
    lock.unlock();
    client->Stop(std::chrono::milliseconds(0));
    // No code by the deadline and MQTT_NOT_SENT end alike: the outcome is unknown, not a refusal.
    // This has to come before the comparison below, which reads the code as the broker's answer.
    if (!reasonCode || *reasonCode == MQTT_NOT_SENT) {
        std::fprintf(stderr,
                     "%s: the broker %s did not acknowledge the release (the connection ended "
                     "or no answer within 30 s); it may or may not hold it.\n",
                     options.file.c_str(), broker.c_str());
        return EXIT_WRITE_FAILED;
    }
    // Codes below MQTT_FIRST_FAILURE count as taken by the broker.
    if (*reasonCode >= MQTT_FIRST_FAILURE) {
        std::fprintf(stderr, "%s: the broker %s refused the release on %s: %s.\n",
                     options.file.c_str(), broker.c_str(), options.topic.c_str(),
                     MqttReasonText(*reasonCode).c_str());
        return EXIT_WRITE_FAILED;
    }
    std::printf("Published: the broker %s holds %s on %s (retained)\n", broker.c_str(),
                release.name.c_str(), options.topic.c_str());
    return EXIT_OK;
}

}  // namespace

Command AddReleasePublishCommand(CLI::App& release) {
    auto options = std::make_shared<PublishOptions>();
    auto* publish = release.add_subcommand(
        "publish",
        "Publish a release file to the plant's broker, retained, QoS 1, once it is checked");
    publish->add_option("FILE", options->file, "Release file")->required();
    AddMqttOptions(*publish, options->mqtt,
                   "The plant's MQTT broker: mqtt://HOST[:PORT] (1883) or mqtts://HOST[:PORT] "
                   "(8883, TLS)",
                   "")
        ->required();
    // The release goes to one whole topic, not under a station's prefix.
    publish->remove_option(publish->get_option("--mqtt-topic"));
    publish
        ->add_option("--topic", options->topic, "The line's release topic (zorvane/line1/release)")
        ->type_name("TOPIC")
        ->required();
    // Each --key takes one value, so in "--key a.pem FILE" the last word stays the release file.
    // Two keys need two --key options.
    publish
        ->add_option("--key", options->keys,
                     "Check the signature against this public key (PEM) before publishing; "
                     "repeatable (without it the signature is not checked, the rest is)")
        ->type_name("PUB.pem")
        ->allow_extra_args(false);
    return {publish, [options] { return RunPublish(*options); }};
}

}  // namespace zorvane::cli
