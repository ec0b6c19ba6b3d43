// SHA-256 in base64 through the system's cryptography (CNG) and its base64 encoder.
#include "pagedigest.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

// Opens the SHA-256 provider, feeds the bytes through one hash object and encodes the digest. Each
// step runs only if the ones before it succeeded, and the handles are released before the outcome
// is looked at, so a failure leaks nothing.
std::string sha256Base64(std::string_view bytes) {
    unsigned char digest[32];
    // A failure leaves no digest, which names no script.
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return "";
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool hashed = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    hashed = hashed && BCRYPT_SUCCESS(::BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                                       static_cast<ULONG>(bytes.size()), 0));
    hashed = hashed && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
    if (hash != nullptr) ::BCryptDestroyHash(hash);
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!hashed) return "";
    // 32 bytes encode to 44 characters; with the terminator that is 45, which fits.
    char encoded[64];
    DWORD size = sizeof encoded;
    if (!::CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, encoded, &size)) {
        return "";
    }
    return std::string(encoded, size);
}
