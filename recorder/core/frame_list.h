#pragma once
// The frames of a camera channel, newest first: the capture thread adds,
// readers take the newest with a reference, pruning gives back what nobody
// holds. One lock, a leaf: nothing else is taken inside it.

#include <vector>

#include "recorder/core/lock_rank.h"

class CFrameBuffer;

class FrameList {
public:
    FrameList();
    void Add(CFrameBuffer* frame);
    // Gives every frame but the newest back to the pool unless a reader holds it.
    void Prune();
    // The newest frame with a reference taken, or nullptr.
    CFrameBuffer* Latest();
    int Count();
    // Every frame back to the pool, held or not.
    void FreeAll();

private:
    RankedMutex lock_{LockRank::kFrames};
    std::vector<CFrameBuffer*> frames_;
};
