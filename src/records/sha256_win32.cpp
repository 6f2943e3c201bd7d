#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <limits>

#include "records/sha256.h"

namespace zorvane {

namespace {

// CNG's handles, closed on every way out.
struct Algorithm {
    BCRYPT_ALG_HANDLE handle = nullptr;
    ~Algorithm() {
        if (handle != nullptr) {
            BCryptCloseAlgorithmProvider(handle, 0);
        }
    }
};

struct Hash {
    BCRYPT_HASH_HANDLE handle = nullptr;
    ~Hash() {
        if (handle != nullptr) {
            BCryptDestroyHash(handle);
        }
    }
};

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

}  // namespace

// The hash object's memory is left to CNG (Windows 7 and later), and the data goes in pieces of at
// most 4 GiB, since one call takes a 32-bit count.
std::optional<Sha256Digest> Sha256(const uint8_t* data, size_t size) {
    Algorithm algorithm;
    Hash hash;
    if (!Succeeded(
            BCryptOpenAlgorithmProvider(&algorithm.handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !Succeeded(BCryptCreateHash(algorithm.handle, &hash.handle, nullptr, 0, nullptr, 0, 0))) {
        return std::nullopt;
    }
    while (size > 0) {
        const ULONG piece =
            static_cast<ULONG>(std::min<size_t>(size, std::numeric_limits<ULONG>::max()));
        if (!Succeeded(BCryptHashData(hash.handle, const_cast<PUCHAR>(data), piece, 0))) {
            return std::nullopt;
        }
        data += piece;
        size -= piece;
    }
    Sha256Digest digest{};
    if (!Succeeded(
            BCryptFinishHash(hash.handle, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        return std::nullopt;
    }
    return digest;
}

}  // namespace zorvane
