// mqtts:// on Windows: our context over the OpenSSL built with libmosquitto, trusting --mqtt-ca or
// else the Windows certificate store's root CAs (what the plant's IT rolls out there), and a
// refused certificate said in words.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "mqtt/mqtt_tls.h"
#include "mqtt/mqtt_tls_context.h"

namespace zorvane {

namespace {

// Why the broker's certificate was refused, in words, as an OpenSSL error of our own: OpenSSL
// itself only says "certificate verify failed", and libmosquitto passes on its error texts alone.
enum Refusal { OTHER_NAME = 1, UNKNOWN_ISSUER, EXPIRED };

int RefusalLibrary() {
    static int library = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        library = ERR_get_next_error_library();
        // Numbered in full here: the list ends at the first entry whose number is 0.
        static ERR_STRING_DATA texts[] = {
            {ERR_PACK(library, 0, 0), "the broker's certificate"},
            {ERR_PACK(library, 0, OTHER_NAME), "is for another host name than the one in --mqtt"},
            {ERR_PACK(library, 0, UNKNOWN_ISSUER),
             "is not from a CA trusted here (--mqtt-ca, or the Windows certificate store)"},
            {ERR_PACK(library, 0, EXPIRED), "has expired or is not valid yet"},
            {0, nullptr}};
        ERR_load_strings(library, texts);
    });
    return library;
}

// Called as the handshake's fatal alert goes out, after OpenSSL's own error: ours is then the last
// one, the one a failed connection is told by.
void TellRefusal(const SSL* ssl, int where, int) {
    NameTheBroker(ssl, where);
    if ((where & SSL_CB_WRITE_ALERT) == 0) {
        return;
    }
    int refusal = 0;
    switch (SSL_get_verify_result(ssl)) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            refusal = OTHER_NAME;
            break;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            refusal = UNKNOWN_ISSUER;
            break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            refusal = EXPIRED;
            break;
        default:
            return;
    }
    ERR_raise(RefusalLibrary(), refusal);
}

// The root CAs of the Windows certificate store (the user's view, which includes the machine's).
bool LoadWindowsRoots(X509_STORE* store, std::string& detail) {
    HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
    if (system == nullptr) {
        detail = "cannot open the Windows certificate store (error " +
                 std::to_string(GetLastError()) + ")";
        return false;
    }
    int loaded = 0;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(system, cert)) != nullptr) {
        const unsigned char* der = cert->pbCertEncoded;
        X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded));
        // One the store holds twice, or one OpenSSL cannot read, does not stop the others.
        if (x509 != nullptr) {
            if (X509_STORE_add_cert(store, x509) == 1) {
                ++loaded;
            }
            X509_free(x509);
        }
    }
    CertCloseStore(system, 0);
    ERR_clear_error();
    if (loaded == 0) {
        detail =
            "the Windows certificate store holds no root CA; name the broker's CA with --mqtt-ca";
        return false;
    }
    return true;
}

bool WindowsRoots(SSL_CTX* ctx, std::string& detail) {
    return LoadWindowsRoots(SSL_CTX_get_cert_store(ctx), detail);
}

}  // namespace

bool MqttTlsAvailable() {
    return true;
}

int MqttTlsConfigure(mosquitto* mosq, const MqttSettings& settings, std::string& detail) {
    RefusalLibrary();
    return ConfigureTlsContext(mosq, settings, TlsPlatform{WindowsRoots, TellRefusal}, detail);
}

}  // namespace zorvane
