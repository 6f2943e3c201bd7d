// Publishes one QoS 1 message with MQTT 5 through the libmosquitto that this build links, and
// prints the broker's answers. Driven by mosquitto_loop from this program's own loop, as the MQTT
// client does: the Windows build of the library has no thread of its own.
//
//   mqtt_publish_check HOST PORT USER PASSWORD TOPIC MESSAGE
//
// Prints "CONNACK N" and then "PUBACK N" (the reason codes) on stdout. Exits 0 once the PUBACK of
// the message came, 1 when the library failed or the broker refused the connection, 2 when no
// answer came within 30 s.
#include <mosquitto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Answers {
    int connack = -1;
    int mid = -1;
    int puback = -1;
};

void OnConnect(mosquitto*, void* answers, int reason, int, const mosquitto_property*) {
    static_cast<Answers*>(answers)->connack = reason;
}

void OnPublish(mosquitto*, void* answers_pointer, int mid, int reason, const mosquitto_property*) {
    auto* answers = static_cast<Answers*>(answers_pointer);
    if (mid == answers->mid) {
        answers->puback = reason;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: mqtt_publish_check HOST PORT USER PASSWORD TOPIC MESSAGE\n");
        return 1;
    }
    const char* topic = argv[5];
    const char* message = argv[6];

    mosquitto_lib_init();
    Answers answers;
    mosquitto* client = mosquitto_new(nullptr, true, &answers);
    if (client == nullptr) {
        std::fprintf(stderr, "mosquitto_new failed\n");
        return 1;
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_username_pw_set(client, argv[3], argv[4]);
    mosquitto_connect_v5_callback_set(client, OnConnect);
    mosquitto_publish_v5_callback_set(client, OnPublish);

    int rc = mosquitto_connect(client, argv[1], std::atoi(argv[2]), 30);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool published = false;
    while (rc == MOSQ_ERR_SUCCESS && answers.puback < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        rc = mosquitto_loop(client, 100, 1);
        if (rc == MOSQ_ERR_SUCCESS && answers.connack >= 0 && !published) {
            std::printf("CONNACK %d\n", answers.connack);
            if (answers.connack != 0) {
                return 1;
            }
            rc = mosquitto_publish_v5(client, &answers.mid, topic,
                                      static_cast<int>(std::strlen(message)), message, 1, false,
                                      nullptr);
            published = true;
        }
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "libmosquitto: %s\n", mosquitto_strerror(rc));
        return 1;
    }
    if (answers.puback < 0) {
        std::fprintf(stderr, "no %s within 30 s\n", published ? "PUBACK" : "CONNACK");
        return 2;
    }
    std::printf("PUBACK %d\n", answers.puback);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}
