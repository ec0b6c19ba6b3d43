// SHA-256 in base64 through libsodium.
#include "pagedigest.h"

#include <sodium.h>

#include <mutex>

std::string sha256Base64(std::string_view bytes) {
    static std::once_flag once;
    // The digest needs no more of libsodium than its own set-up, which cannot fail it.
    std::call_once(once, [] {
        if (sodium_init() < 0) return;
    });
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return encoded;
}
