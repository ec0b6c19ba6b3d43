// SHA-256 in base64 through the system's cryptography (CNG) and its base64 encoder.
#include "pagedigest.h"

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

std::string sha256Base64(std::string_view bytes) {
    unsigned char digest[32];
    // The algorithm's pseudo-handle needs no opening; a failure leaves no digest, which matches no script.
    if (!BCRYPT_SUCCESS(::BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0,
                                     reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                     static_cast<ULONG>(bytes.size()), digest, sizeof digest))) {
        return "";
    }
    char encoded[64];
    DWORD size = sizeof encoded;
    if (!::CryptBinaryToStringA(digest, sizeof digest, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, encoded, &size)) {
        return "";
    }
    return std::string(encoded, size);
}
