/*
 * Hashes the whole buffer in one OpenSSL call and yields a digest only if exactly 32 bytes came
 * back.
 */
#include <openssl/evp.h>

#include "records/sha256.h"

namespace zorvane {

std::optional<Sha256Digest> Sha256(const uint8_t* data, size_t size) {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size()) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace zorvane
