/*
 * Makes, reads, writes and uses Ed25519 keys through OpenSSL's EVP interface. Keys enter and leave
 * as raw byte arrays; signing, verifying and writing each build an EVP_PKEY from those bytes and
 * drop it on return, so no handle is kept between calls. Both PEM readers take the same path: a
 * text search that names a wrong sort of key, a count of the PEM blocks, the parse, the key type,
 * then the raw bytes. Failure comes back as false or an empty string, and the readers add a
 * reason.
 */
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "release/ed25519.h"

namespace zorvane {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a handle that OpenSSL failed to
// make needs no cleanup of its own.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Refuses any passphrase prompt: a key file is read, never asked about on the console.
int NoPassphrase(char*, int, int, void*) {
    // OpenSSL takes a negative length as a failed callback, so the read fails. Passing no callback
    // at all would bring in OpenSSL's default one, which prompts on the terminal.
    return -1;
}

// The BIO reads straight from text without copying it, so text must outlive the returned Bio.
Bio ReadingBio(const std::string& text) {
    return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

Pkey PrivatePkey(const Ed25519PrivateKey& key) {
    return Pkey(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
}

std::string BioText(BIO* bio) {
    char* data = nullptr;
    // data points into the BIO's own buffer and has no terminating NUL, so the text is copied by
    // its length while the BIO still exists.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool IsEd25519(EVP_PKEY* key, std::string& error) {
    // The PEM readers also parse RSA, EC and other keys, so the type is checked before raw Ed25519
    // bytes are asked for.
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        error = "it is not an Ed25519 key";
        return false;
    }
    return true;
}

// A file holds one key: with several, which one a reader takes would be a guess (the first, for
// OpenSSL), and a key the user meant would go unused. False with why.
bool OnePemBlock(const std::string& pem, std::string& error) {
    const Bio bio = ReadingBio(pem);
    // Zero blocks pass as well: the caller's own parse then fails and gives the better reason. A
    // failed BIO also ends the loop at zero.
    int blocks = 0;
    for (;;) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
            break;
        }
        // After a successful read these three buffers belong to the caller. data may be a decoded
        // private key, so it is wiped before it is freed.
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_cleanse(data, static_cast<size_t>(length));
        OPENSSL_free(data);
        ++blocks;
    }
    // The read that ends the loop leaves a "no start line" error in OpenSSL's queue, where later
    // code could take it for its own.
    ERR_clear_error();
    if (blocks > 1) {
        error = "it holds " + std::to_string(blocks) +
                " PEM blocks: give one key a file (repeat the option for each key)";
        return false;
    }
    return true;
}

}  // namespace

Ed25519PrivateKey::~Ed25519PrivateKey() {
    // A plain memset on an object about to die may be optimized away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(seed.data(), seed.size());
}

bool NewEd25519Key(Ed25519PrivateKey& key) {
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &made) != 1) {
        return false;
    }
    const Pkey pkey(made);
    // size goes in as the room available and comes back as the bytes written, so both the result
    // and the length are checked.
    size_t size = key.seed.size();
    return EVP_PKEY_get_raw_private_key(pkey.get(), key.seed.data(), &size) == 1 &&
           size == key.seed.size();
}

bool ReadPrivateKeyPem(const std::string& pem, Ed25519PrivateKey& key, std::string& error) {
    // The word stands in both encrypted forms: the "ENCRYPTED PRIVATE KEY" label and the older
    // "Proc-Type: 4,ENCRYPTED" header.
    if (pem.find("ENCRYPTED") != std::string::npos) {
        error = "it is encrypted (give a key without a passphrase)";
        return false;
    }
    if (!OnePemBlock(pem, error)) {
        return false;
    }
    const Bio bio = ReadingBio(pem);
    const Pkey pkey(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr)
                        : nullptr);
    if (!pkey) {
        error = pem.find("PUBLIC KEY") != std::string::npos
                    ? "it is a public key, not a private one"
                    : "it holds no private key in PEM";
        return false;
    }
    if (!IsEd25519(pkey.get(), error)) {
        return false;
    }
    size_t size = key.seed.size();
    if (EVP_PKEY_get_raw_private_key(pkey.get(), key.seed.data(), &size) != 1 ||
        size != key.seed.size()) {
        error = "its private key cannot be read";
        return false;
    }
    return true;
}

bool ReadPublicKeyPem(const std::string& pem, Ed25519PublicKey& key, std::string& error) {
    // Searched before the parse, which would only report that no public key was found. The text
    // also matches labels such as "RSA PRIVATE KEY".
    if (pem.find("PRIVATE KEY") != std::string::npos) {
        error =
            "it is a private key: give its public half (openssl pkey -in KEY.pem -pubout, or the "
            "one `release key` printed)";
        return false;
    }
    if (!OnePemBlock(pem, error)) {
        return false;
    }
    const Bio bio = ReadingBio(pem);
    const Pkey pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
    if (!pkey) {
        error = "it holds no public key in PEM";
        return false;
    }
    if (!IsEd25519(pkey.get(), error)) {
        return false;
    }
    size_t size = key.size();
    if (EVP_PKEY_get_raw_public_key(pkey.get(), key.data(), &size) != 1 || size != key.size()) {
        error = "its public key cannot be read";
        return false;
    }
    return true;
}

std::string PrivateKeyPem(const Ed25519PrivateKey& key) {
    const Pkey pkey = PrivatePkey(key);
    const Bio bio(BIO_new(BIO_s_mem()));
    // With no cipher given the key is written unencrypted, which is the form ReadPrivateKeyPem
    // accepts.
    if (!pkey || !bio ||
        PEM_write_bio_PrivateKey(bio.get(), pkey.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
            1) {
        return {};
    }
    return BioText(bio.get());
}

std::string PublicKeyPem(const Ed25519PublicKey& key) {
    const Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    const Bio bio(BIO_new(BIO_s_mem()));
    if (!pkey || !bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1) {
        return {};
    }
    return BioText(bio.get());
}

bool PublicKeyOf(const Ed25519PrivateKey& key, Ed25519PublicKey& publicKey) {
    // OpenSSL derives the public half from the seed when it loads the raw private key.
    const Pkey pkey = PrivatePkey(key);
    size_t size = publicKey.size();
    return pkey && EVP_PKEY_get_raw_public_key(pkey.get(), publicKey.data(), &size) == 1 &&
           size == publicKey.size();
}

bool SignEd25519(const Ed25519PrivateKey& key, std::string_view message,
                 Ed25519Signature& signature) {
    const Pkey pkey = PrivatePkey(key);
    const MdContext context(EVP_MD_CTX_new());
    size_t size = signature.size();
    // Ed25519 hashes the message itself: no digest of ours, and one call over the whole message.
    return pkey && context &&
           EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestSign(context.get(), signature.data(), &size,
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1 &&
           size == signature.size();
}

bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const Ed25519Signature& signature) {
    const Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    const MdContext context(EVP_MD_CTX_new());
    // The comparison with 1 matters: a verify call may return a negative value on an error, which
    // would count as true by itself. False does not tell a wrong signature from a library failure.
    return pkey && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

}  // namespace zorvane
