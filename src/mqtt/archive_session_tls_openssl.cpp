// TLS for the archive's session through the system's OpenSSL. OpenSSL works on memory buffers
// here and the bytes go through the project's own socket, so no platform code is needed.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>

#include "mqtt/archive_session_transport.h"
#include "link/deadline.h"

namespace zorvane {

namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL's latest error in its own words, the queue cleared.
std::string OpenSslError(const std::string& fallback) {
    // Takes the earliest entry in the queue, then drops the others so that they cannot be taken
    // for the error of a later call.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return fallback;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

bool IsIpAddress(const std::string& host) {
    // The parse is the test: it yields an object for IPv4 or IPv6 text and null for anything else,
    // which the free accepts.
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(ip);
    return ip != nullptr;
}

// OpenSSL reads ciphertext from in_ and writes it to out_, never touching the socket itself. Each
// operation is a loop: call OpenSSL, let Pump carry bytes between the buffers and the socket, and
// call again until it succeeds or Pump reports a problem. One deadline, set on entry, covers all
// rounds of an operation. The object owns the socket, context and SSL.
class TlsTransport final : public SessionTransport {
  public:
    TlsTransport(std::unique_ptr<TcpSocket> socket, SSL_CTX* context, SSL* ssl)
        : socket_(std::move(socket)), context_(context), ssl_(ssl) {
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        // At the end of what came, "read more", not end of file.
        BIO_set_mem_eof_return(in_, -1);
        // Hands both buffers over to ssl_; in_ and out_ stay usable for as long as it lives and
        // must not be freed separately.
        SSL_set_bio(ssl_, in_, out_);
    }
    ~TlsTransport() override {
        SSL_free(ssl_);
        SSL_CTX_free(context_);
    }

    bool Handshake(uint32_t timeoutMs, std::string& error) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const int result = SSL_connect(ssl_);
            const SocketStatus status = Pump(result, deadline);
            // SSL_connect can succeed with the client's last handshake bytes still in out_, so
            // success also needs Pump to have sent them.
            if (result == 1 && status == SocketStatus::Ok) {
                return true;
            }
            if (status != SocketStatus::Ok) {
                // A rejected certificate shows up as a general TLS failure; the verify result
                // gives the actual cause, such as an expired certificate or a wrong host name. It
                // is X509_V_OK when the trouble lies elsewhere, and Problem then supplies the
                // words.
                const long verified = SSL_get_verify_result(ssl_);
                error = verified != X509_V_OK ? std::string("certificate verify failed: ") +
                                                    X509_verify_cert_error_string(verified)
                                              : Problem(status);
                return false;
            }
        }
    }

    SocketStatus Send(const uint8_t* bytes, size_t length, uint32_t timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t done = 0;
        while (done < length) {
            size_t written = 0;
            const int result = SSL_write_ex(ssl_, bytes + done, length - done, &written);
            // Advances on success alone. When OpenSSL first wants more input or output, the next
            // round repeats the write with the same bytes and length, as it requires.
            done += result == 1 ? written : 0;
            const SocketStatus status = Pump(result, deadline);
            if (status != SocketStatus::Ok) {
                return status;
            }
        }
        return SocketStatus::Ok;
    }

    SocketStatus Receive(uint8_t* buffer, size_t capacity, size_t& count,
                         uint32_t timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        count = 0;
        for (;;) {
            // OpenSSL is asked before the socket, since decrypted data may be waiting from an
            // earlier read and the socket might then have nothing more to give.
            const int result = SSL_read_ex(ssl_, buffer, capacity, &count);
            if (result == 1) {
                // What OpenSSL wrote meanwhile (a key update's answer) goes out too.
                return Flush(deadline);
            }
            count = 0;
            const SocketStatus status = Pump(result, deadline);
            if (status != SocketStatus::Ok) {
                return status;
            }
        }
    }

    std::string Problem(SocketStatus status) const override {
        // tlsError_ is set when OpenSSL itself failed. If the socket failed instead, it is empty
        // and the socket's own error is told.
        if (status == SocketStatus::Failed && !tlsError_.empty()) {
            return tlsError_;
        }
        return SocketProblem(*socket_, status);
    }

  private:
    // After an SSL call that returned result: sends what it wrote and, when it wants more,
    // reads more. Ok: call it again (or, on success, done).
    SocketStatus Pump(int result, Clock::time_point deadline) {
        // Asked before any further OpenSSL call, because SSL_get_error also looks at the thread's
        // error queue.
        const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, result);
        // Sends before reading: the broker may be waiting for exactly these bytes, and a read
        // first would wait for an answer to something not yet sent. It runs on a fatal error too,
        // so that an alert can still go out.
        SocketStatus status = Flush(deadline);
        if (status != SocketStatus::Ok) {
            return status;
        }
        switch (error) {
            case SSL_ERROR_NONE:
            case SSL_ERROR_WANT_WRITE:
                return SocketStatus::Ok;
            case SSL_ERROR_WANT_READ: {
                uint8_t bytes[16384];
                size_t count = 0;
                // One read may bring less than a whole TLS record; OpenSSL then wants more and the
                // caller's loop comes back here.
                status = socket_->Receive(bytes, sizeof bytes, count,
                                          static_cast<uint32_t>(MsUntil(deadline)));
                if (status == SocketStatus::Ok) {
                    BIO_write(in_, bytes, static_cast<int>(count));
                }
                return status;
            }
            // The broker closed the TLS stream in due form, so this is an end and not a failure.
            case SSL_ERROR_ZERO_RETURN:
                return SocketStatus::Closed;
            default:
                tlsError_ = OpenSslError("TLS failed");
                return SocketStatus::Failed;
        }
    }

    SocketStatus Flush(Clock::time_point deadline) {
        char* pending = nullptr;
        // Points into the buffer's own memory without a copy, so the reset has to wait until the
        // send is over. It follows a failed send as well.
        const long size = BIO_get_mem_data(out_, &pending);
        if (size <= 0) {
            return SocketStatus::Ok;
        }
        const SocketStatus status =
            socket_->Send(reinterpret_cast<const uint8_t*>(pending), static_cast<size_t>(size),
                          static_cast<uint32_t>(MsUntil(deadline)));
        (void)BIO_reset(out_);
        return status;
    }

    std::unique_ptr<TcpSocket> socket_;
    SSL_CTX* context_;
    SSL* ssl_;
    BIO* in_ = nullptr;
    BIO* out_ = nullptr;
    std::string tlsError_;
};

}  // namespace

// Everything set on the context must be in place before SSL_new, which takes its settings from
// there. Until the transport exists, each failing return must free the context itself.
std::unique_ptr<SessionTransport> StartTls(std::unique_ptr<TcpSocket> socket,
                                           const MqttSettings& settings, uint32_t timeoutMs,
                                           std::string& error) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        error = OpenSslError("cannot make a TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Makes the handshake fail when the broker's chain does not verify; without it a client would
    // carry on.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A CA file replaces the system's CAs, it does not add to them.
    const bool cas = settings.caFile.empty() ? SSL_CTX_set_default_verify_paths(context) == 1
                                             : SSL_CTX_load_verify_locations(
                                                   context, settings.caFile.c_str(), nullptr) == 1;
    if (!cas) {
        error = (settings.caFile.empty() ? std::string("cannot load the system's CAs")
                                         : "cannot load the CA file " + settings.caFile) +
                ": " + OpenSslError("");
        SSL_CTX_free(context);
        return nullptr;
    }
    // The client certificate is optional. The order matters: the last call compares the key with
    // the certificate, so both must be loaded.
    if (!settings.certFile.empty() &&
        (SSL_CTX_use_certificate_chain_file(context, settings.certFile.c_str()) != 1 ||
         SSL_CTX_use_PrivateKey_file(context, settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
         SSL_CTX_check_private_key(context) != 1)) {
        error = "cannot use the certificate " + settings.certFile + " with the key " +
                settings.keyFile + ": " + OpenSslError("");
        SSL_CTX_free(context);
        return nullptr;
    }
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr) {
        error = OpenSslError("cannot start TLS");
        SSL_CTX_free(context);
        return nullptr;
    }
    // The broker's certificate must name the host as given: an address, or a name (also sent
    // as the server name, for a broker with several).
    const std::string& host = settings.address.host;
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl);
    // Addresses and names are matched against different entries of a certificate, and the server
    // name extension does not take addresses.
    if (IsIpAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(check, host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        // A wildcard must be a whole label: *.example.com still matches, f*.example.com does not.
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(check, host.c_str(), 0);
    }
    // From here the transport frees ssl and context, also when the handshake fails. The host check
    // above must precede the handshake, which is what applies it.
    auto transport = std::make_unique<TlsTransport>(std::move(socket), context, ssl);
    if (!transport->Handshake(timeoutMs, error)) {
        return nullptr;
    }
    return transport;
}

}  // namespace zorvane
