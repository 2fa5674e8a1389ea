#include "recorder/core/lock_rank.h"

#ifndef NDEBUG

#include <cstdio>
#include <cstdlib>

namespace {

// The ranks this thread holds, in the order taken. A channel step holds two
// or three; the cap only guards the checker itself.
constexpr int kMaxHeld = 16;
thread_local LockRank t_held[kMaxHeld];
thread_local int t_count = 0;

[[noreturn]] void Fail(const char* what, LockRank rank) {
    std::fprintf(stderr, "lock rank: %s (rank %d, holding", what, int(rank));
    for (int i = 0; i < t_count; ++i) std::fprintf(stderr, " %d", int(t_held[i]));
    std::fprintf(stderr, ")\n");
    std::abort();
}

}  // namespace

void RankedMutex::NoteLocking() const {
    for (int i = 0; i < t_count; ++i)
        if (t_held[i] >= rank_) Fail("lock taken out of order", rank_);
}

void RankedMutex::NoteLocked() const {
    if (t_count == kMaxHeld) Fail("too many locks held", rank_);
    t_held[t_count++] = rank_;
}

void RankedMutex::NoteUnlocked() const {
    // Usually the last one taken; scoped locks may end in another order.
    for (int i = t_count - 1; i >= 0; --i)
        if (t_held[i] == rank_) {
            for (int j = i; j + 1 < t_count; ++j) t_held[j] = t_held[j + 1];
            --t_count;
            return;
        }
    Fail("unlock of a lock not held", rank_);
}

#endif
