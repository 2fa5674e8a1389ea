#pragma once
// The periodic disk flush of hour files, done by one thread of the process
// (kx-flush): a writer hands the flush over and goes on appending, so a
// recording thread or a download never waits for the disk in the middle of
// its appends. What is flushed does not change: every byte appended before
// the request, as fdatasync on the writer's own descriptor would.
//
// A request for a file whose flush has not started yet is that same flush.
// Requests beyond the queue's cap, and requests from a forked child, are
// flushed at once by the caller. At exit the queue is flushed before the
// thread ends.

#include <chrono>
#include <string>

namespace storage {

// Flushes the file behind `fd` (borrowed: the flush works on a duplicate,
// so the caller may close it at once) on the flush thread.
void FlushInBackground(int fd, const std::string& path);

// Tests: waits until every flush asked so far is done; false after `bound`.
bool WaitForBackgroundFlushes(std::chrono::milliseconds bound);

}  // namespace storage
