// Token protection on Windows: the system's per-user data protection (CryptProtectData), so only the same user
// (on the same machine, or with a roaming profile) can open it. The stored value is the mark followed by
// base64 of the system's protected blob. No state.
#include "tokenprotect.h"

#include <windows.h>
#include <wincrypt.h>

#include <vector>

namespace {

// The system's memory from a protect or unprotect call, handed back when done.
struct SystemBlob {
    DATA_BLOB blob{};
    ~SystemBlob() {
        if (blob.pbData != nullptr) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

DATA_BLOB blobOf(std::string_view bytes) {
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

}  // namespace

bool tokenIsProtected(std::string_view stored) {
    return stored.substr(0, tokenProtectedPrefix.size()) == tokenProtectedPrefix;
}

std::string tokenKeyPath() { return ""; }

Result<std::string> tokenProtect(std::string_view plain) {
    DATA_BLOB in = blobOf(plain);
    SystemBlob out;
    if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return Error{"token protection unavailable"};
    }
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (!::CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, flags, nullptr, &size)) {
        return Error{"token protection unavailable"};
    }
    std::string encoded(size, '\0');
    if (!::CryptBinaryToStringA(out.blob.pbData, out.blob.cbData, flags, encoded.data(), &size)) {
        return Error{"token protection unavailable"};
    }
    encoded.resize(size);  // without its terminating zero
    return std::string(tokenProtectedPrefix) + encoded;
}

Result<std::string> tokenUnprotect(std::string_view stored) {
    if (!tokenIsProtected(stored)) return std::string(stored);
    const std::string encoded(stored.substr(tokenProtectedPrefix.size()));
    DWORD size = 0;
    if (encoded.empty() || !::CryptStringToBinaryA(encoded.data(), static_cast<DWORD>(encoded.size()),
                                                   CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr)) {
        return Error{"protected token damaged"};
    }
    std::vector<BYTE> blob(size);
    if (!::CryptStringToBinaryA(encoded.data(), static_cast<DWORD>(encoded.size()), CRYPT_STRING_BASE64,
                                blob.data(), &size, nullptr, nullptr)) {
        return Error{"protected token damaged"};
    }
    DATA_BLOB in{size, blob.data()};
    SystemBlob out;
    // Another user's value, or one from another machine, does not open.
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return Error{"protected token cannot be opened"};
    }
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}
