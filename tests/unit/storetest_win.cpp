// The store tests' Windows fixtures: another instance's locks held through handles of their own (a byte-range
// lock binds every other handle, in this process or another, alike). Windows has no file size limit and no mode
// bits: the tests that need them do not run there.
#include "storetest.h"

#include <windows.h>

#include "wintext.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool lockWhole(HANDLE handle) {
    OVERLAPPED at{};
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

}  // namespace

FileSizeLimit::FileSizeLimit(std::uint64_t) {}
FileSizeLimit::~FileSizeLimit() = default;

unsigned modeOf(const std::filesystem::path&) { return 0; }

struct LockHolder::Child {
    std::vector<HANDLE> handles;
};

LockHolder::LockHolder(const std::vector<std::filesystem::path>& files) : child_(std::make_unique<Child>()) {
    holding_ = true;
    for (const auto& file : files) {
        HANDLE handle = ::CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            holding_ = false;
            continue;
        }
        child_->handles.push_back(handle);
        if (!lockWhole(handle)) holding_ = false;
    }
}

void LockHolder::release() {
    if (child_) {
        for (HANDLE handle : child_->handles) ::CloseHandle(handle);
        child_->handles.clear();
    }
    holding_ = false;
}

LockHolder::~LockHolder() { release(); }

bool isHeld(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(path.wstring().c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool held = !lockWhole(handle) && ::GetLastError() == ERROR_LOCK_VIOLATION;
    ::CloseHandle(handle);  // closing lets go of a lock this look took
    return held;
}
