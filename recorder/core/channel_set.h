#pragma once
// ChannelSet: the owner of the running recorder's camera channels and of one
// recorder thread per channel. g_channels is its view by channel number.
//
// Stop asks every thread to end and joins within one bound, then frees each
// channel whose threads have ended. A recorder thread can be stuck in a
// storage write that does not return (a dead disk or network share), and a
// thread cannot be killed safely: freeing its channel would let the write's
// return land in freed memory, and joining it would hang the program. So a
// channel whose thread did not end in time is kept, unbound from its capture
// channel and views, with the fact in the history log; Reap frees it once
// its thread has ended. What is still kept when the set goes is left to the
// program's end.

#include <chrono>
#include <memory>
#include <vector>

#include "platform/threads/owned_thread.h"

class CCaptureChannel;
class VideoChannel;

class ChannelSet {
public:
    static constexpr std::chrono::milliseconds kStopBound{10000};

    ChannelSet() = default;
    // Stops what runs, frees what can be freed.
    ~ChannelSet();
    ChannelSet(const ChannelSet&) = delete;
    ChannelSet& operator=(const ChannelSet&) = delete;

    // A channel for the capture channel, under the capture channel's number
    // in g_channels; nullptr when the number is outside the table or taken.
    VideoChannel* Add(CCaptureChannel* capture);
    VideoChannel* Channel(int number) const;
    int Size() const { return int(members_.size()); }

    // One recorder thread ("kx-rec-NN") for every channel numbered below
    // `count` that has none.
    void StartRecorders(int count);
    // Channels stop taking frames and their pumps and recorder threads are
    // asked to end, all joined within `bound`; channels whose threads ended
    // are freed, the others kept. True when none is kept.
    bool Stop(std::chrono::milliseconds bound = kStopBound);
    // Frees the kept channels whose threads have ended, waiting up to `wait`
    // for them. True when none is kept any more.
    bool Reap(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    int Kept() const { return int(kept_.size()); }

private:
    struct Member {
        int number = -1;
        std::unique_ptr<VideoChannel> channel;
        platform::OwnedThread recorder;  // after the channel: joined before it goes
        ~Member();
    };

    std::vector<std::unique_ptr<Member>> members_;
    std::vector<std::unique_ptr<Member>> kept_;
};
