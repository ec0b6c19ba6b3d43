// Temporary folders and environment overrides on Windows: the system's calls in UTF-16, the process's
// environment and the C runtime's copy of it changed together (the app reads the one, libraries the other).
#include "testutil.h"

#include <windows.h>

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "wintext.h"

namespace {

void setVariable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wideName = wideText(name);
    const std::wstring wideValue = value ? wideText(*value) : std::wstring();
    ::SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
    ::_wputenv_s(wideName.c_str(), wideValue.c_str());  // an empty value removes it
}

}  // namespace

TempDir::TempDir() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    if (length == 0) throw std::runtime_error("no temporary folder");
    std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = std::wstring(base, length) + L"tesmar-test-" + std::to_wstring(random());
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = std::filesystem::path(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only files behind; make everything writable again before removing it.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    const std::wstring wideName = wideText(name_);
    const DWORD needed = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (needed > 0) {
        std::wstring old(needed, L'\0');
        old.resize(::GetEnvironmentVariableW(wideName.c_str(), old.data(), needed));
        old_ = utf8Text(old);
    }
    setVariable(name_, value);
}

ScopedEnv::~ScopedEnv() { setVariable(name_, old_); }
