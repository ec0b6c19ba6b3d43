// The relay's file sending on Windows: a span is read from the file into a buffer and handed to a
// non-blocking send, and what the socket did not take is read again on the next turn (TransmitFile would
// block the one io thread). Windows raises no signal for a peer that has gone, and sockets count against no
// descriptor limit. State: the io thread's read buffer (thread_local).
#include "relayio.h"

#include <winsock2.h>
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "wintext.h"

namespace {

// Ticks of 100 ns from 1601 to 1970.
constexpr std::int64_t kEpochTicks = 116444736000000000LL;

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

bool relayFileInfo(int fd, RelayFileInfo& info) {
    BY_HANDLE_FILE_INFORMATION st{};
    if (!::GetFileInformationByHandle(handleOf(fd), &st)) return false;
    info.regular = (st.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    info.size = (static_cast<std::uint64_t>(st.nFileSizeHigh) << 32) | st.nFileSizeLow;
    const std::int64_t ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(st.ftLastWriteTime.dwHighDateTime) << 32) |
                                  st.ftLastWriteTime.dwLowDateTime) - kEpochTicks;
    info.modifiedSeconds = ticks / 10000000;
    info.modifiedNanos = ticks * 100;
    return true;
}

long long relayReadAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handleOf(fd), into, want, &got, &at)) {
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return got;
}

void relayCloseFile(int fd) {
    if (fd >= 0) ::_close(fd);
}

long long relaySendFile(std::uintptr_t socket, int fd, std::uint64_t& offset, std::size_t want, int& err) {
    thread_local std::vector<char> buffer;
    const std::size_t turn = want;
    if (buffer.size() < turn) buffer.resize(turn);
    const long long got = relayReadAt(fd, buffer.data(), turn, offset);
    if (got < 0) {
        err = EIO;
        return -1;
    }
    if (got == 0) return 0;
    const int sent = ::send(static_cast<SOCKET>(socket), buffer.data(), static_cast<int>(got), 0);
    if (sent == SOCKET_ERROR) {
        err = ::WSAGetLastError() == WSAEWOULDBLOCK ? EAGAIN : EPIPE;
        return -1;
    }
    offset += static_cast<std::uint64_t>(sent);
    return sent;
}

// Nagle's delay is off for the short answers, and a span goes out in large sends already.
void relaySetCork(std::uintptr_t, bool) {}

// Handles run out only with memory, which the answer itself reports.
bool relayDescriptorsExhausted() { return false; }

std::size_t relayDescriptorLimit() { return 0; }

void relayThreadStarts() {}
