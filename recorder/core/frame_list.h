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
    // Add, then Prune, under one lock (a capture's hand-over).
    void AddPruning(CFrameBuffer* frame);
    // The newest frame with a reference taken, or nullptr.
    CFrameBuffer* Latest();
    int Count();
    // Every frame back to the pool, held or not.
    void FreeAll();

private:
    void PruneLocked();

    RankedMutex lock_{LockRank::kFrames};
    std::vector<CFrameBuffer*> frames_;
};
