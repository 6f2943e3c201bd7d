// zorvane-cli release: signed releases made, checked and published (key, make, check, publish).
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/command.h"
#include "cli/mqtt_options.h"
#include "mqtt/release_publish.h"
#include "release/release_keys.h"
#include "release/release_file.h"
#include "release/secret_file.h"
#include "text/durable_file.h"
#include "text/system_error.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// Makes a key pair and writes the private half to path, the public half to publicPath or, if that
// is empty, to stdout. Both PEM texts are ready before a file is touched, so a failure of the
// crypto library leaves nothing on disk. The other messages go to stderr, so stdout can be
// redirected to a file that then holds the public key and nothing else.
int RunKey(const std::string& path, const std::string& publicPath) {
    Ed25519PrivateKey key;
    Ed25519PublicKey publicKey{};
    if (!NewEd25519Key(key) || !PublicKeyOf(key, publicKey)) {
        std::fprintf(stderr, "No key could be made (the crypto library failed).\n");
        return EXIT_INTERNAL;
    }
    const std::string privatePem = PrivateKeyPem(key);
    const std::string publicPem = PublicKeyPem(publicKey);
    std::string error;
    if (privatePem.empty() || publicPem.empty()) {
        std::fprintf(stderr, "The key could not be written out (the crypto library failed).\n");
        return EXIT_INTERNAL;
    }
    // The private key is written first and not through ReplaceFileDurably like the public one: the
    // help of --output promises that an existing key file is not replaced.
    if (!WriteSecretFile(path, privatePem, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_FILE_ERROR;
    }
    if (!publicPath.empty()) {
        uint32_t code = 0;
        // The private key is on disk by now and stays there if this fails, so the message says
        // where it is.
        if (!ReplaceFileDurably(publicPath + ".tmp", publicPath, publicPem, code)) {
            std::fprintf(stderr, "%s: %s (the private key is in %s)\n", publicPath.c_str(),
                         SystemErrorMessage(code).c_str(), path.c_str());
            return EXIT_FILE_ERROR;
        }
    }
    std::fprintf(stderr, "Private key: %s (keep it to the people who release; key %s)\n",
                 path.c_str(), KeyFingerprint(publicKey).c_str());
    if (publicPath.empty()) {
        std::printf("%s", publicPem.c_str());
    } else {
        std::fprintf(stderr, "Public key: %s (for the stations)\n", publicPath.c_str());
    }
    return EXIT_OK;
}

// What release make was given. An empty validUntil means a release without an end, and a sequence
// without a value means that the signing time is used; 0 is a number like any other and does not
// stand for "not given".
struct MakeOptions {
    std::string image;
    std::string name;
    std::string key;
    std::optional<uint64_t> sequence;
    std::string validUntil;
    std::string output;
    std::vector<std::string> unitFields;
};

// Checks the options first, then reads the key, then the image, and signs last, so a typing error
// is reported before any file is opened. The output file is written in the last step, after the
// finished document has been judged; a failure before that leaves an older file at that path as it
// was.
int RunMake(const MakeOptions& options) {
    std::optional<UtcSeconds> validUntil;
    if (!options.validUntil.empty()) {
        validUntil = ParseUtcSeconds(options.validUntil);
        if (!validUntil) {
            std::fprintf(stderr,
                         "--valid-until: %s is not a time in the form 2026-12-16T13:05:00Z (UTC, "
                         "to the second)\n",
                         options.validUntil.c_str());
            return EXIT_USAGE;
        }
    }
    std::string error;
    if (!CheckReleaseName(options.name, error)) {
        std::fprintf(stderr, "--name: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    std::vector<UnitField> fields;
    for (const std::string& text : options.unitFields) {
        UnitField field;
        if (!ParseUnitField(text, field, error)) {
            std::fprintf(stderr, "--unit-field: %s\n", error.c_str());
            return EXIT_USAGE;
        }
        fields.push_back(field);
    }
    // ReadSigningKey and LoadAndValidate set this when they fail, so that a wrong key and a bad
    // image can end with different exit codes.
    int exitCode = EXIT_OK;
    Ed25519PrivateKey key;
    if (!ReadSigningKey(options.key, key, exitCode, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitCode;
    }
    size_t loaded = 0;
    if (!LoadAndValidate(options.image, exitCode, &loaded)) {
        return exitCode;
    }
    // LoadAndValidate leaves the image in the shared ImageBuffer and its size in loaded; the copy
    // takes exactly that many bytes.
    const std::vector<uint8_t> image(ImageBuffer, ImageBuffer + loaded);
    // The clock is read once, so the default sequence, the signing time and the judgement below
    // all use the same second.
    const UtcSeconds now = UtcNow();
    Release release;
    // The default sequence is a count of seconds, above 1,700,000,000 today. A line that has used
    // it and then gets --sequence 5 would go backwards, and two releases signed within one second
    // get the same number.
    if (!MakeRelease(image, options.name, options.sequence.value_or(static_cast<uint64_t>(now)),
                     now, validUntil, key, release, error, fields)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    const std::string document = ReleaseDocument(release);
    // What is written is what a station will take: judged by the same rules before it is kept.
    Ed25519PublicKey publicKey{};
    // The public key is derived from the private key just used, so the signature is judged along
    // with the rest. If it cannot be derived, a verdict with a broken rule is made up here, so
    // that the test below stops the release in that case too.
    const ReleaseVerdict verdict =
        PublicKeyOf(key, publicKey)
            ? JudgeRelease(document, {{{options.key, publicKey}}, now, {}})
            : ReleaseVerdict{ReleaseRule::Signature, "no public key", {}, {}};
    // The options, the key and the image have all been accepted by now, so a refusal here counts
    // as an internal error and not as a mistake of the user.
    if (verdict.broken) {
        std::fprintf(stderr, "%s\n", RefusalText(options.output, verdict).c_str());
        return EXIT_INTERNAL;
    }
    uint32_t code = 0;
    // The temporary name lies beside the output file, in a directory that therefore has to be
    // writable.
    if (!ReplaceFileDurably(options.output + ".tmp", options.output, document, code)) {
        std::fprintf(stderr, "%s: %s\n", options.output.c_str(), SystemErrorMessage(code).c_str());
        return EXIT_FILE_ERROR;
    }
    std::printf("%sSigned with key %s into %s\n", DescribeRelease(release).c_str(),
                KeyFingerprint(publicKey).c_str(), options.output.c_str());
    return EXIT_OK;
}

// Reads a release file, judges it against the given keys and reports the result. The description
// goes to stdout even if the release is refused, the reason for the refusal to stderr, and the
// exit code is the one ReadJudgedRelease chose.
int RunCheck(const std::string& path, const std::vector<std::string>& keyPaths) {
    int exitCode = EXIT_OK;
    std::string error;
    JudgedReleaseFile judged;
    const bool taken = ReadJudgedRelease(path, keyPaths, judged, exitCode, error);
    // What the release is, refused or not, when it could be read as one.
    if (judged.verdict.release) {
        std::printf("%s", DescribeRelease(*judged.verdict.release).c_str());
    }
    if (!taken) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitCode;
    }
    // verdict.key is an index into judged.keys. It is used without a test because check requires
    // at least one --key; RunPublish, where keys are optional, has to test it first.
    const ReleaseKey& key = judged.keys[*judged.verdict.key];
    std::printf("Signature: holds for %s (key %s)\n", key.name.c_str(),
                KeyFingerprint(key.key).c_str());
    return EXIT_OK;
}

// What release publish was given. An empty list of keys is allowed and means that the signature is
// not checked.
struct PublishOptions {
    std::string file;
    std::string topic;
    std::vector<std::string> keys;
    MqttCommandLine mqtt;
};

// A release file to the plant's broker, once it is judged as a station would (the signature too
// when keys are given).
int RunPublish(const PublishOptions& options) {
    std::string error;
    // The topic and the broker settings are checked before the file is read, and the broker is
    // contacted only after the release has been judged.
    if (!CheckTopicPrefix(options.topic, error, "--topic")) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    MqttSettings settings;
    if (!MakeClientSettings(options.mqtt, settings)) {
        return EXIT_USAGE;
    }
    int exitCode = EXIT_OK;
    JudgedReleaseFile judged;
    // Without a key all but the signature is judged: what no station would take is never sent.
    if (!ReadJudgedRelease(options.file, options.keys, judged, exitCode, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return exitCode;
    }
    // Both are references into judged, which therefore has to live to the end of the function.
    const ReleaseVerdict& verdict = judged.verdict;
    const Release& release = *verdict.release;
    std::printf("%s", DescribeRelease(release).c_str());
    if (verdict.key) {
        std::printf("Signature: holds for %s\n", judged.keys[*verdict.key].name.c_str());
    } else {
        std::printf("Signature: not checked (no --key)\n");
    }
    const std::string broker = FormatMqttUrl(settings.address);
    // Sends the text that was judged and does not read the file again, so a file replaced in the
    // meantime is not what goes out.
    const ReleasePublishEnd end = PublishRelease(settings, options.topic, judged.text);
    // Each failure returns from inside the switch; Published alone leaves it by break and reaches
    // the message of success. A new outcome needs a case of its own, or it would be reported as
    // published.
    switch (end.outcome) {
        case ReleasePublishEnd::Outcome::NoClient:
            std::fprintf(stderr, "%s\n", end.why.c_str());
            return EXIT_INTERNAL;
        case ReleasePublishEnd::Outcome::NoConnection:
            std::fprintf(stderr,
                         "%s: no connection to the broker %s (%s). Nothing was published.\n",
                         options.file.c_str(), broker.c_str(), end.why.c_str());
            return EXIT_PORT;
        // With QoS 1 the broker may have stored the message although its acknowledgement was lost,
        // so the text claims neither. Publishing again does no harm to the retained message: the
        // same release takes its own place.
        case ReleasePublishEnd::Outcome::NotAcknowledged:
            std::fprintf(stderr,
                         "%s: the broker %s did not acknowledge the release (the connection "
                         "ended or no answer within 30 s); it may or may not hold it.\n",
                         options.file.c_str(), broker.c_str());
            return EXIT_WRITE_FAILED;
        case ReleasePublishEnd::Outcome::Refused:
            std::fprintf(stderr, "%s: the broker %s refused the release on %s: %s.\n",
                         options.file.c_str(), broker.c_str(), options.topic.c_str(),
                         end.why.c_str());
            return EXIT_WRITE_FAILED;
        case ReleasePublishEnd::Outcome::Published:
            break;
    }
    std::printf("Published: the broker %s holds %s on %s (retained)\n", broker.c_str(),
                release.name.c_str(), options.topic.c_str());
    return EXIT_OK;
}

// Adds release publish with its options. It is kept apart from the other three subcommands and
// returns a complete Command, whose run AddReleaseCommand calls.
Command AddReleasePublishCommand(CLI::App& release) {
    auto options = std::make_shared<PublishOptions>();
    auto* publish = release.add_subcommand(
        "publish",
        "Publish a release file to the plant's broker, retained, QoS 1, once it is checked");
    publish->add_option("FILE", options->file, "Release file")->required();
    // Shares the broker options with other commands, which also brings in --mqtt-topic; that one
    // is taken out again below.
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
    // An option that fills a vector would go on taking the words after it. With extra arguments
    // off, each --key takes one value, so in "--key pub.pem fw.rel" the second word is still the
    // FILE.
    publish
        ->add_option("--key", options->keys,
                     "Check the signature against this public key (PEM) before publishing; "
                     "repeatable (without it the signature is not checked, the rest is)")
        ->type_name("PUB.pem")
        ->allow_extra_args(false);
    return {publish, [options] { return RunPublish(*options); }};
}

}  // namespace

// Adds the release command and its four subcommands, and returns one Command that runs whichever
// of them was given. As with records, the options live in shared_ptrs because parsing happens
// after this function has returned.
Command AddReleaseCommand(CLI::App& app) {
    auto* release =
        app.add_subcommand("release", "Make, check and publish signed releases of an image");
    // Exactly one subcommand has to be given, which lets the lambda below end with publish without
    // testing for it.
    release->require_subcommand(1);

    // The first string is the private key's path, the second the public key's, which stays empty
    // if --public is not given.
    auto keyOptions = std::make_shared<std::pair<std::string, std::string>>();
    auto* key = release->add_subcommand(
        "key", "Make an Ed25519 key pair (as openssl genpkey -algorithm ed25519 would)");
    key->add_option("-o,--output", keyOptions->first,
                    "The private key's file (PEM; readable by its owner alone; never replaced)")
        ->type_name("KEY.pem")
        ->required();
    key->add_option("--public", keyOptions->second,
                    "Write the public half to FILE (default: print it on stdout)")
        ->type_name("FILE");

    auto make = std::make_shared<MakeOptions>();
    auto* makeCommand = release->add_subcommand(
        "make", "Sign an image into a release file (an image the check refuses is refused)");
    makeCommand->add_option("IMAGE", make->image, "Image file")->required();
    makeCommand->add_option("--name", make->name, "The release's name (fw-2.4.1)")->required();
    makeCommand->add_option("--key", make->key, "The private key (Ed25519, PEM)")
        ->type_name("KEY.pem")
        ->required();
    makeCommand
        ->add_option("--sequence", make->sequence,
                     "Greater for every newer release of a line (default: the signing time in "
                     "seconds since 1970)")
        ->type_name("N");
    makeCommand
        ->add_option("--valid-until", make->validUntil,
                     "The end of the release's validity, UTC: 2026-12-31T23:59:59Z")
        ->type_name("TIME");
    makeCommand
        ->add_option("--unit-field", make->unitFields,
                     "Where each unit's own value goes: NAME@OFFSET:LENGTH:FORMAT, FORMAT ascii, "
                     "u32le, u32be or mac, inside the bytes the image's CRC covers; repeatable")
        ->type_name("FIELD");
    makeCommand->add_option("-o,--output", make->output, "The release file to write")
        ->type_name("FILE")
        ->required();

    // The first part is the release file, the second the paths of the public keys.
    auto check = std::make_shared<std::pair<std::string, std::vector<std::string>>>();
    auto* checkCommand = release->add_subcommand(
        "check", "Say what a release is and whether its signature holds for a key");
    checkCommand->add_option("FILE", check->first, "Release file")->required();
    checkCommand
        ->add_option("--key", check->second,
                     "A public key (Ed25519, PEM) the signature may hold for; repeatable")
        ->type_name("PUB.pem")
        ->allow_extra_args(false)
        ->required();

    const Command publish = AddReleasePublishCommand(*release);
    // Captured by value: the copies share the options, while the subcommand pointers belong to
    // app, which has to outlive the returned Command. parsed() has a meaning only once the command
    // line has been read, so the choice is made here and not while registering.
    return {release, [=] {
                if (key->parsed()) {
                    return RunKey(keyOptions->first, keyOptions->second);
                }
                if (makeCommand->parsed()) {
                    return RunMake(*make);
                }
                if (checkCommand->parsed()) {
                    return RunCheck(check->first, check->second);
                }
                return publish.run();
            }};
}

}  // namespace zorvane::cli
