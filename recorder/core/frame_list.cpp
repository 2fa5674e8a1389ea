/*
 * Keeps a channel's frames between capture and readers. A new frame goes in at the front, and
 * pruning walks from the back, returning unreferenced frames to the pool by setting their count to
 * -1.
 */
#include "recorder/core/frame_list.h"

#include <mutex>

#include "recorder/core/frame_buffer.h"

FrameList::FrameList() { frames_.reserve(CFramePool::kFrameCount * 2); }

void FrameList::Add(CFrameBuffer* frame) {
    std::lock_guard g(lock_);
    frames_.insert(frames_.begin(), frame);
}

void FrameList::Prune() {
    std::lock_guard g(lock_);
    PruneLocked();
}

void FrameList::AddPruning(CFrameBuffer* frame) {
    std::lock_guard g(lock_);
    frames_.insert(frames_.begin(), frame);
    PruneLocked();
}

void FrameList::PruneLocked() {
    // Also keeps size() - 1 from wrapping round on an empty list.
    if (frames_.size() <= 1) return;
    // Oldest first; the newest (index 0) is the one readers take, never pruned.
    for (size_t i = frames_.size() - 1; i >= 1; --i) {
        CFrameBuffer* f = frames_[i];
        if (f->RefCount() <= 0) {
            f->Free();
            frames_.erase(frames_.begin() + std::ptrdiff_t(i));
        }
    }
}

CFrameBuffer* FrameList::Latest() {
    std::lock_guard g(lock_);
    if (frames_.empty()) return nullptr;
    // Counted under the lock, so pruning cannot free the frame before the caller holds it.
    frames_.front()->AddRef();
    return frames_.front();
}

int FrameList::Count() {
    std::lock_guard g(lock_);
    return int(frames_.size());
}

void FrameList::FreeAll() {
    std::lock_guard g(lock_);
    for (CFrameBuffer* f : frames_) f->Free();
    frames_.clear();
}
