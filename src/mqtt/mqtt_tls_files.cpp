// The TLS files of the broker options checked before any connection, with the OpenSSL that both
// platforms' builds use: libmosquitto and our Windows context read them only when connecting, and
// a file that cannot be used would then be retried at every connection instead of said once.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

#include "mqtt/mqtt_tls.h"
#include "text/small_file.h"

namespace zorvane {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* x509) const { X509_free(x509); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct InfoStackFree {
    void operator()(STACK_OF(X509_INFO) * infos) const {
        sk_X509_INFO_pop_free(infos, X509_INFO_free);
    }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// Never a passphrase prompt on the console: an encrypted key is refused before this.
int NoPassphrase(char*, int, int, void*) {
    return -1;
}

Bio ReadingBio(const std::string& text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// The file's text; false with why, naming the option.
bool ReadTlsFile(const char* option, const std::string& path, std::string& text,
                 std::string& error) {
    // A regular file only: a FIFO would hold the start up, a device or a huge file fill memory.
    if (const std::optional<std::string> why = ReadSmallFile(path, text)) {
        error =
            std::string(option) + " " + path + (why->front() == ':' ? "" : ": it ") + *why + ".";
        return false;
    }
    return true;
}

bool CheckCas(const std::string& path, std::string& error) {
    std::string text;
    if (!ReadTlsFile("--mqtt-ca", path, text, error)) {
        return false;
    }
    const Bio bio = ReadingBio(text);
    const std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree> infos(
        bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    int certificates = 0;
    for (int i = 0; infos && i < sk_X509_INFO_num(infos.get()); ++i) {
        certificates += sk_X509_INFO_value(infos.get(), i)->x509 != nullptr ? 1 : 0;
    }
    if (certificates == 0) {
        error = "--mqtt-ca " + path +
                ": it holds no certificate in PEM (-----BEGIN CERTIFICATE-----), so no broker "
                "could be checked by it.";
        return false;
    }
    return true;
}

bool CheckClientPair(const std::string& certPath, const std::string& keyPath, std::string& error) {
    std::string certText, keyText;
    if (!ReadTlsFile("--mqtt-cert", certPath, certText, error) ||
        !ReadTlsFile("--mqtt-key", keyPath, keyText, error)) {
        return false;
    }
    const Bio certBio = ReadingBio(certText);
    const std::unique_ptr<X509, X509Free> cert(
        certBio ? PEM_read_bio_X509_AUX(certBio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (!cert) {
        error = "--mqtt-cert " + certPath + ": it holds no certificate in PEM.";
        return false;
    }
    if (keyText.find("ENCRYPTED") != std::string::npos) {
        error = "--mqtt-key " + keyPath +
                ": it is encrypted; give the key without a passphrase (nothing here asks for "
                "one).";
        return false;
    }
    const Bio keyBio = ReadingBio(keyText);
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(
        keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (!key) {
        error = "--mqtt-key " + keyPath + ": it holds no private key in PEM.";
        return false;
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        error = "--mqtt-key " + keyPath + " is not the key of the certificate in --mqtt-cert " +
                certPath + ".";
        return false;
    }
    return true;
}

}  // namespace

bool CheckMqttTlsFiles(const MqttSettings& settings, std::string& error) {
    const bool usable =
        (settings.caFile.empty() || CheckCas(settings.caFile, error)) &&
        (settings.certFile.empty() || CheckClientPair(settings.certFile, settings.keyFile, error));
    ERR_clear_error();
    return usable;
}

}  // namespace zorvane
