// Protection of the music service token at rest, for the current user only. The settings file stores the
// protected form, marked so that it is never mistaken for a plain token. One implementation per platform;
// on Linux (tokenprotect_sodium.cpp) a secret box under a random per-user key kept in "token.key", mode
// 0600, in the app data folder, created on first use; on Windows (tokenprotect_dpapi.cpp) the system's
// per-user data protection, whose key the system keeps. Owns no process-wide state.
#pragma once

#include <string>
#include <string_view>

#include "result.h"

// The mark in front of every protected value.
inline constexpr std::string_view tokenProtectedPrefix = "protected:v1:";

// Whether a stored value carries the mark (and so is never a plain token).
bool tokenIsProtected(std::string_view stored);

// The protected, marked form of a token; creates the key on first use. Errors never contain the token.
// Any thread.
Result<std::string> tokenProtect(std::string_view plain);

// The token inside a protected value. A value without the mark is returned unchanged (a plain token that an
// older file holds). A marked value that cannot be opened (another user's or a lost key, damaged text) is an
// error, which callers treat as no token. Never creates a key. Any thread.
Result<std::string> tokenUnprotect(std::string_view stored);

// The key file's path (for tests and troubleshooting; the key itself is never exposed); empty on Windows,
// where there is no key file.
std::string tokenKeyPath();
