// The SHA-256 digest a page's policy names its inline script by, in base64, from the system's or libsodium's
// implementation (pagedigest_sodium.cpp on Linux, pagedigest_win.cpp on Windows). No state; any thread.
#pragma once

#include <string>
#include <string_view>

// Base64 (standard alphabet, padded) of the SHA-256 digest of `bytes`.
std::string sha256Base64(std::string_view bytes);
