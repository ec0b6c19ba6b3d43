// Temporary folders and environment overrides on Linux.
#include "testutil.h"

#include <cstdlib>

// Creates a uniquely named folder for a TempDir and overrides one environment variable for a
// ScopedEnv. Each constructor keeps what its destructor needs to undo the change.
TempDir::TempDir() {
    // mkdtemp overwrites the six X's in place, so this string ends up holding the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "tesmar-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make everything writable again before removing it.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Read before the change below; an unset variable leaves old_ empty, so the destructor unsets
    // it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

