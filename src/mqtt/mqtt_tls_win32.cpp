// mqtts:// on Windows: an SSL_CTX of ours, over the OpenSSL built with libmosquitto, that trusts
// --mqtt-ca or else the Windows certificate store's root CAs (what the plant's IT rolls out
// there), and checks the broker's host name itself, since libmosquitto only checks it on a
// context of its own.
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

#include <memory>
#include <mutex>

#include "mqtt/mqtt_tls.h"

namespace zorvane {

namespace {

struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;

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
    if ((where & SSL_CB_HANDSHAKE_START) != 0) {
        // Before the hello is written: the server name is the broker's, not the numeric address
        // libmosquitto was given for one of the name's addresses.
        SSL* own = const_cast<SSL*>(ssl);
        if (const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(own), 0)) {
            SSL_set_tlsext_host_name(own, host);
        }
        return;
    }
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

bool IsIpAddress(const std::string& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

bool Prepare(SSL_CTX* ctx, const MqttSettings& settings, std::string& detail) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    if (!settings.caFile.empty()) {
        if (SSL_CTX_load_verify_file(ctx, settings.caFile.c_str()) != 1) {
            detail = "cannot read the CA certificates in " + settings.caFile;
            return false;
        }
    } else if (!LoadWindowsRoots(SSL_CTX_get_cert_store(ctx), detail)) {
        return false;
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    const std::string& host = settings.address.host;
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (named != 1) {
        detail = "cannot check the broker's certificate for " + host;
        return false;
    }
    SSL_CTX_set_info_callback(ctx, TellRefusal);
    if (!settings.certFile.empty()) {
        if (SSL_CTX_use_certificate_chain_file(ctx, settings.certFile.c_str()) != 1) {
            detail = "cannot read the client certificate " + settings.certFile;
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(ctx, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            detail = "cannot read the client key " + settings.keyFile;
            return false;
        }
        if (SSL_CTX_check_private_key(ctx) != 1) {
            detail = settings.keyFile + " is not the key of " + settings.certFile;
            return false;
        }
    }
    return true;
}

}  // namespace

bool MqttTlsAvailable() {
    return true;
}

int MqttTlsConfigure(mosquitto* mosq, const MqttSettings& settings, std::string& detail) {
    RefusalLibrary();
    Ctx ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        detail = "cannot make a TLS context";
        return MOSQ_ERR_TLS;
    }
    const bool prepared = Prepare(ctx.get(), settings, detail);
    ERR_clear_error();
    if (!prepared) {
        return MOSQ_ERR_TLS;
    }
    // Ours as it is: libmosquitto's defaults would want a CA file and check the name its own way.
    int rc = mosquitto_int_option(mosq, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    if (rc == MOSQ_ERR_SUCCESS) {
        rc = mosquitto_void_option(mosq, MOSQ_OPT_SSL_CTX, ctx.get());  // takes a reference
    }
    return rc;
}

}  // namespace zorvane
