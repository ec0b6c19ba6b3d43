// Connections of a loopback server by phase: one list per phase, each in the order its members entered it, so
// the first of a list is always the one whose limit passes first and the one to give up first.
#include "connectiontable.h"

#include <algorithm>

#include "relayio.h"

ConnectionTable::Member::~Member() {
    if (table_ != nullptr) table_->leave(*this);
}

ConnectionTable::~ConnectionTable() {
    for (List& list : lists_) {
        for (Member* m = list.first; m != nullptr;) {
            Member* next = m->next_;
            m->table_ = nullptr;
            m->prev_ = m->next_ = nullptr;
            m = next;
        }
    }
}

std::optional<std::chrono::milliseconds> ConnectionTable::limitOf(Phase phase) const {
    switch (phase) {
        case Phase::Linger: return limits_.linger;
        case Phase::Idle: return limits_.idle;
        case Phase::Head: return limits_.head;
        case Phase::Body: return limits_.body;
        case Phase::Busy: return limits_.busy;
        case Phase::Stream: return std::nullopt;
    }
    return std::nullopt;
}

void ConnectionTable::unlink(Member& member) {
    List& list = lists_[static_cast<std::size_t>(member.phase_)];
    (member.prev_ != nullptr ? member.prev_->next_ : list.first) = member.next_;
    (member.next_ != nullptr ? member.next_->prev_ : list.last) = member.prev_;
    member.prev_ = member.next_ = nullptr;
}

void ConnectionTable::enter(Member& member, Phase phase, Clock::time_point now) {
    if (member.table_ == this) {
        unlink(member);
    } else {
        if (member.table_ != nullptr) member.table_->leave(member);
        member.table_ = this;
        ++size_;
        held_ += member.held_;
    }
    member.phase_ = phase;
    member.since_ = now;
    List& list = lists_[static_cast<std::size_t>(phase)];
    member.prev_ = list.last;
    (list.last != nullptr ? list.last->next_ : list.first) = &member;
    list.last = &member;

    // Entering a phase only ever sets a limit later than its list's first member's, so the server's timer
    // moves only when this phase had nobody in it, or its limit is shorter than the one the timer waits for.
    if (const auto limit = limitOf(phase)) {
        const Clock::time_point due = now + *limit;
        if (due < wakeUpAt_) {
            wakeUpAt_ = due;
            if (wakeUp_) wakeUp_(due);
        }
    }
}

void ConnectionTable::leave(Member& member) {
    if (member.table_ != this) return;
    unlink(member);
    member.table_ = nullptr;
    --size_;
    held_ -= member.held_;
}

void ConnectionTable::hold(Member& member, std::size_t descriptors) {
    if (member.table_ == this) held_ = held_ - member.held_ + descriptors;
    member.held_ = descriptors;
}

bool ConnectionTable::shed(bool busyToo, const Member* except) {
    auto firstOf = [&](Phase phase) -> Member* {
        Member* m = lists_[static_cast<std::size_t>(phase)].first;
        while (m != nullptr && m == except) m = m->next_;
        return m;
    };
    // A closing connection has had its answer: the cheapest to let go.
    Member* victim = firstOf(Phase::Linger);
    if (victim == nullptr) {
        // Each list is in the order of the last progress, so the longest stalled is the first of one of them.
        for (Phase phase : {Phase::Idle, Phase::Head, Phase::Body, Phase::Busy}) {
            if (phase == Phase::Busy && !busyToo) break;
            Member* m = firstOf(phase);
            if (m != nullptr && (victim == nullptr || m->since_ < victim->since_)) victim = m;
        }
    }
    if (victim == nullptr) return false;
    leave(*victim);
    victim->expire();
    return true;
}

void ConnectionTable::expireDue(Clock::time_point now) {
    wakeUpAt_ = Clock::time_point::max();
    std::optional<Clock::time_point> next;
    for (std::size_t i = 0; i < kPhases; ++i) {
        const auto limit = limitOf(static_cast<Phase>(i));
        if (!limit) continue;
        // The list is re-read after each expiry: expire() may close other connections too.
        while (Member* m = lists_[i].first) {
            if (m->since_ + *limit > now) break;
            leave(*m);
            m->expire();
        }
        if (Member* m = lists_[i].first) {
            const Clock::time_point due = m->since_ + *limit;
            if (!next || due < *next) next = due;
        }
    }
    if (next && *next < wakeUpAt_) {
        wakeUpAt_ = *next;
        if (wakeUp_) wakeUp_(*next);
    }
}

void ConnectionTable::expireAll() {
    for (List& list : lists_) {
        while (Member* m = list.first) {
            leave(*m);
            m->expire();
        }
    }
}

std::size_t ConnectionTable::capForDescriptors(std::size_t wanted, std::size_t share) {
    const std::size_t limit = relayDescriptorLimit();
    if (limit == 0 || share == 0) return wanted;
    return std::max<std::size_t>(1, std::min<std::size_t>(wanted, limit / share));
}
