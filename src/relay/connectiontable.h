// The open connections of a loopback server (the stream relay, the development host), each filed under what it
// waits for: a time limit per phase, a cap on how many stay open, and which to give up first when the cap or
// the descriptor limit is reached. Bookkeeping only: the server owns the sockets and the one timer, and calls
// in from its single io thread, so nothing here locks.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

class ConnectionTable {
public:
    using Clock = std::chrono::steady_clock;

    // What a connection waits for. At the cap (or when descriptors run out) closing ones are given up first,
    // then whichever has made no progress for longest, whatever it waits for (an answer the peer does not read
    // included); a Stream (a long-lived answer the page listens on) never.
    enum class Phase {
        Linger,  // answered and closing: the peer's last bytes are drained so that the answer is not reset
        Idle,    // kept alive, waiting for the next request
        Head,    // reading a request's head, from its first byte (from the accept for the first request)
        Body,    // reading a request's body
        Busy,    // answering: timed from the last bytes the peer took, so a peer that reads nothing is let go
        Stream,  // an answer without end
    };

    struct Limits {
        std::chrono::milliseconds linger{std::chrono::seconds(2)};
        std::chrono::milliseconds idle{std::chrono::seconds(30)};
        std::chrono::milliseconds head{std::chrono::seconds(15)};
        std::chrono::milliseconds body{std::chrono::seconds(15)};
        // An answer the peer takes nothing of for this long is given up (a paused player asks again, with a
        // range, when it plays on). Stream has no limit.
        std::chrono::milliseconds busy{std::chrono::seconds(60)};
    };

    // Base of a server's connection. A member leaves the table when it is destroyed, or earlier by leave().
    class Member {
    public:
        Member() = default;
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;
        virtual ~Member();

        // Called by the table after it has taken the member out, because its phase's limit passed or it was
        // given up for a newer connection: close the connection now.
        virtual void expire() = 0;

    private:
        friend class ConnectionTable;
        ConnectionTable* table_ = nullptr;
        Member* prev_ = nullptr;
        Member* next_ = nullptr;
        Phase phase_ = Phase::Head;
        Clock::time_point since_{};
        std::size_t held_ = 1;  // descriptors the connection holds: its socket, and a file it is sending
    };

    explicit ConnectionTable(Limits limits) : limits_(limits) {}
    ~ConnectionTable();  // members still in it are let go (not expired)
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;

    // Called with a new, earlier moment at which expireDue must run; the server points its timer at it.
    void setWakeUp(std::function<void(Clock::time_point)> wakeUp) { wakeUp_ = std::move(wakeUp); }

    // Files `member` under `phase` from `now` (adding it when it is not in the table yet).
    void enter(Member& member, Phase phase, Clock::time_point now = Clock::now());
    // Takes `member` out; nothing when it is not in the table.
    void leave(Member& member);
    std::size_t size() const { return size_; }
    // Sets how many descriptors `member` holds (1 for its socket, 2 while it also sends from a file).
    void hold(Member& member, std::size_t descriptors);
    // Descriptors held by all members together.
    std::size_t held() const { return held_; }

    // Gives up one member: a closing one first, then the one that has made no progress for longest (Busy ones
    // only when `busyToo`; never `except`, never a Stream); false when there was none to give up.
    bool shed(bool busyToo, const Member* except = nullptr);
    // Expires every member whose phase's limit has passed at `now`, then asks for the next wake-up (when a
    // member still has a limit running). The server calls it when its timer fires.
    void expireDue(Clock::time_point now);
    // Expires every member (the server is stopping).
    void expireAll();

    // `wanted`, lowered to 1/`share` of the process's descriptor limit, so that a server's own connections
    // cannot leave the rest of the process (its files, its other server) without descriptors.
    static std::size_t capForDescriptors(std::size_t wanted, std::size_t share);

private:
    static constexpr std::size_t kPhases = 6;
    std::optional<std::chrono::milliseconds> limitOf(Phase phase) const;
    void unlink(Member& member);

    struct List {
        Member* first = nullptr;  // the longest in its phase
        Member* last = nullptr;
    };
    Limits limits_;
    std::array<List, kPhases> lists_{};
    std::size_t size_ = 0;
    std::size_t held_ = 0;
    std::function<void(Clock::time_point)> wakeUp_;
    Clock::time_point wakeUpAt_ = Clock::time_point::max();  // the moment the server's timer is set for
};
