// Token protection on Linux: a secret box (XSalsa20-Poly1305) under a random key that only this user can
// read, in "token.key" (mode 0600) in the app data folder. The stored value is the mark followed by base64 of
// the nonce and the box. No process-wide state besides libsodium's own one-time initialisation.
#include "tokenprotect.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include "paths.h"
#include "fileutil.h"

namespace {

constexpr const char* keyFileName = "token.key";

// Wipes the key from memory when it goes out of scope.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool sodiumReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

enum class KeyState { Loaded, Missing, Damaged, Unreadable };

KeyState readKey(const std::string& path, Key& key) {
    FileReadOptions options;
    // One byte more than a key, so that a longer file shows up as damaged.
    options.maxBytes = crypto_secretbox_KEYBYTES + 1;
    options.followLinks = false;
    FileRead file = readFileBytes(path, options);
    KeyState state = KeyState::Damaged;
    if (!file.opened) {
        state = file.error == ENOENT ? KeyState::Missing : KeyState::Unreadable;
    } else if (!file.ok()) {
        state = KeyState::Unreadable;
    } else if (file.content.size() == crypto_secretbox_KEYBYTES) {
        std::memcpy(key.bytes.data(), file.content.data(), key.bytes.size());
        state = KeyState::Loaded;
    }
    sodium_memzero(file.content.data(), file.content.size());
    return state;
}

// Writes a fresh key to a private temporary file, then links it into place: the link fails when another
// process got there first, so two copies of the program never end up with different keys.
Result<void> createKey(const std::string& path, bool replace) {
    Key key;
    randombytes_buf(key.bytes.data(), key.bytes.size());
    std::string_view bytes(reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size());
    if (replace) return writeFileDurably(path, bytes, 0600);

    std::filesystem::path target(path);
    std::string temp = (target.parent_path() / ".token.key.tmp-XXXXXX").string();
    int fd = ::mkstemp(temp.data());  // mode 0600 from the start
    if (fd < 0) return Error{"create token key: " + systemErrorText(errno)};
    int err = writeAll(fd, bytes);
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    bool written = err == 0;
    ::close(fd);
    if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        err = errno;
        written = false;
    }
    ::unlink(temp.c_str());
    if (!written) return Error{"create token key: " + systemErrorText(err)};
    return ok();
}

Result<void> loadOrCreateKey(Key& key) {
    std::string path = tokenKeyPath();
    KeyState state = readKey(path, key);
    if (state == KeyState::Loaded) return ok();
    if (state == KeyState::Unreadable) return Error{"token key unreadable"};
    // A damaged key opens nothing any more, so a new one loses nothing.
    if (auto made = createKey(path, state == KeyState::Damaged); !made) return made;
    if (readKey(path, key) != KeyState::Loaded) return Error{"token key unreadable"};
    return ok();
}

}  // namespace

bool tokenIsProtected(std::string_view stored) {
    return stored.substr(0, tokenProtectedPrefix.size()) == tokenProtectedPrefix;
}

std::string tokenKeyPath() {
    return (std::filesystem::path(appDataDir()) / keyFileName).string();
}

Result<std::string> tokenProtect(std::string_view plain) {
    if (!sodiumReady()) return Error{"token protection unavailable"};
    Key key;
    if (auto loaded = loadOrCreateKey(key); !loaded) return loaded.error();

    std::vector<unsigned char> blob(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    unsigned char* nonce = blob.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, key.bytes.data());

    std::string out(tokenProtectedPrefix);
    std::size_t encodedSize = sodium_base64_encoded_len(blob.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string encoded(encodedSize, '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), blob.data(), blob.size(), sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(std::strlen(encoded.c_str()));
    return out + encoded;
}

Result<std::string> tokenUnprotect(std::string_view stored) {
    if (!tokenIsProtected(stored)) return std::string(stored);
    if (!sodiumReady()) return Error{"token protection unavailable"};

    std::string_view encoded = stored.substr(tokenProtectedPrefix.size());
    std::vector<unsigned char> blob(encoded.size() / 4 * 3 + 3);
    std::size_t blobSize = 0;
    if (sodium_base642bin(blob.data(), blob.size(), encoded.data(), encoded.size(), nullptr, &blobSize, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        blobSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return Error{"protected token damaged"};
    }

    Key key;
    if (readKey(tokenKeyPath(), key) != KeyState::Loaded) return Error{"token key missing"};
    const unsigned char* nonce = blob.data();
    const unsigned char* box = nonce + crypto_secretbox_NONCEBYTES;
    std::size_t boxSize = blobSize - crypto_secretbox_NONCEBYTES;
    std::string plain(boxSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize, nonce,
                                   key.bytes.data()) != 0) {
        return Error{"protected token cannot be opened"};
    }
    return plain;
}
