// The relay's ties to the system, one file per platform: what it learns of an open file, how it reads and
// sends a span of one, and the descriptor limits it works within (relayio_posix.cpp: pread, sendfile and
// TCP_CORK; relayio_win.cpp: reads from the file handed to a non-blocking send). No state; the io thread
// (relayDescriptorLimit: any thread).
#pragma once

#include <cstddef>
#include <cstdint>

struct RelayFileInfo {
    bool regular = false;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanos = 0;  // the modification time in nanoseconds, for the ETag
};

// What the file open as `fd` is; false when that cannot be told.
bool relayFileInfo(int fd, RelayFileInfo& info);
// Reads up to `size` bytes at `offset`: the bytes read (0 at the end), or -1.
long long relayReadAt(int fd, char* into, std::size_t size, std::uint64_t offset);
void relayCloseFile(int fd);

// Sends up to `want` bytes of the file open as `fd`, from `offset` (advanced by what went out), to the
// non-blocking socket `socket` without waiting: the bytes sent, or -1 with `err` set to an errno value
// (EAGAIN when the socket's buffer is full; anything else ends the answer). 0 when the file ended early.
long long relaySendFile(std::uintptr_t socket, int fd, std::uint64_t& offset, std::size_t want, int& err);
// Holds back partial segments while a span goes out (where the system can), and sends what is left on release.
void relaySetCork(std::uintptr_t socket, bool on);

// Whether the process has no descriptor to spare right now.
bool relayDescriptorsExhausted();
// How many descriptors (or handles) the process may have open; 0 when there is no limit to keep to.
std::size_t relayDescriptorLimit();
// Prepares the relay's io thread: a send to a peer that has gone must come back as an error, never as a signal.
void relayThreadStarts();
