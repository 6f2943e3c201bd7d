#pragma once
// Ed25519 keys and signatures, the one place that speaks to the crypto library (OpenSSL's
// libcrypto on every platform). Keys cross this seam as their raw bytes, so the release format
// above it is portable and is tested without any file of keys.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorvane {

using Ed25519PublicKey = std::array<uint8_t, 32>;
using Ed25519Signature = std::array<uint8_t, 64>;

// The 32-byte seed that the private key is made from; wiped when it goes.
struct Ed25519PrivateKey {
    std::array<uint8_t, 32> seed{};
    Ed25519PrivateKey() = default;
    Ed25519PrivateKey(const Ed25519PrivateKey&) = default;
    Ed25519PrivateKey& operator=(const Ed25519PrivateKey&) = default;
    ~Ed25519PrivateKey();
};

// A new key from the system's random source. False when the library cannot make one.
bool NewEd25519Key(Ed25519PrivateKey& key);

// Keys in PEM, as `openssl genpkey -algorithm ed25519` writes a private key (PKCS #8, not
// encrypted) and `openssl pkey -pubout` its public half. False with why; an encrypted key is
// refused (nothing here asks for a passphrase), and so is a text of more than one PEM block (one
// key a file). ReadPublicKeyPem refuses a private key, so that a station is never handed one by
// mistake.
bool ReadPrivateKeyPem(const std::string& pem, Ed25519PrivateKey& key, std::string& error);
bool ReadPublicKeyPem(const std::string& pem, Ed25519PublicKey& key, std::string& error);

// The same forms written; empty when the library fails.
std::string PrivateKeyPem(const Ed25519PrivateKey& key);
std::string PublicKeyPem(const Ed25519PublicKey& key);

// The public half of key. False when the library fails.
bool PublicKeyOf(const Ed25519PrivateKey& key, Ed25519PublicKey& publicKey);

// Ed25519 (pure, RFC 8032) over message. False when the library fails.
bool SignEd25519(const Ed25519PrivateKey& key, std::string_view message,
                 Ed25519Signature& signature);
bool VerifyEd25519(const Ed25519PublicKey& key, std::string_view message,
                   const Ed25519Signature& signature);

}  // namespace zorvane
