/*
 * Builds an OpenSSL client context from the broker settings and hands it to a libmosquitto client.
 * ConfigureTlsContext owns the context while Prepare fills it with the trusted CAs, the expected
 * host and the client's certificate; the platform supplies the default roots and the info
 * callback. The host kept in the context's verify parameters passes to each connection made from
 * it, where NameTheBroker reads it back for SNI. When Prepare fails, the client is left untouched.
 */
#include "mqtt/mqtt_tls_context.h"

#include <mosquitto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace zorvane {

namespace {

struct CtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;

bool IsIpAddress(const std::string& host) {
    ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(address);
    return address != nullptr;
}

// Stops at the first failure with detail set; the context may then be half prepared, so the caller
// drops it.
bool Prepare(SSL_CTX* ctx, const MqttSettings& settings, const TlsPlatform& platform,
             std::string& detail) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    if (!settings.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx, settings.caFile.c_str(), nullptr) != 1) {
            detail = "cannot read the CA certificates in " + settings.caFile;
            return false;
        }
    } else if (!platform.loadDefaultRoots(ctx, detail)) {
        return false;
    }
    // A client context does not enforce verification by default; with this, a bad chain or host
    // ends the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    const std::string& host = settings.address.host;
    // A wildcard must fill its whole label: *.example.com can match, w*.example.com cannot.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = IsIpAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    if (named != 1) {
        detail = "cannot check the broker's certificate for " + host;
        return false;
    }
    SSL_CTX_set_info_callback(ctx, platform.info);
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

void NameTheBroker(const SSL* ssl, int where) {
    if ((where & SSL_CB_HANDSHAKE_START) == 0) {
        return;
    }
    SSL* own = const_cast<SSL*>(ssl);
    // A numeric host was stored as an IP, so this gives null and no server name is sent: SNI
    // carries names only.
    if (const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(own), 0)) {
        SSL_set_tlsext_host_name(own, host);
    }
}

int ConfigureTlsContext(mosquitto* mosq, const MqttSettings& settings, const TlsPlatform& platform,
                        std::string& detail) {
    Ctx ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) {
        detail = "cannot make a TLS context";
        return MOSQ_ERR_TLS;
    }
    const bool prepared = Prepare(ctx.get(), settings, platform, detail);
    // Errors left in this thread's queue, even by steps that succeeded, could be taken for a later
    // connection's failure.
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
