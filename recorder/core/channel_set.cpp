/*
 * Owns the channels with their recorder threads and takes them down without freeing one that is
 * still in use. Add creates and publishes a channel, and StartRecorders gives it a thread. Stop
 * moves each member from members_ either to destruction or, while its recorder or pump still runs,
 * to kept_, from which Reap frees it later.
 */
#include "recorder/core/channel_set.h"

#include "recorder/core/capture_device.h"
#include "recorder/core/history_log.h"
#include "recorder/core/video_channel.h"

namespace {

void Unpublish(int number, const VideoChannel* channel) {
    // The comparison keeps a slot that meanwhile belongs to another channel from being cleared.
    if (number >= 0 && number < kMaxChannels && g_channels[number] == channel) g_channels[number] = nullptr;
}

}  // namespace

ChannelSet::Member::~Member() {
    // Runs before the members are destroyed, so the channel is still whole here.
    if (channel) channel->ReleaseEncoders();
}

ChannelSet::~ChannelSet() {
    Stop();
    if (Reap()) return;
    LogHistory("%d channel(s) still in a recorder write: kept until the program ends", Kept());
    // Deliberately never freed: a thread still runs in them.
    static auto* const parked = new std::vector<std::unique_ptr<Member>>;
    // Only the ownership moves; the Member objects stay at their addresses, so pointers held by
    // the running threads remain valid.
    for (auto& m : kept_) parked->push_back(std::move(m));
    kept_.clear();
}

VideoChannel* ChannelSet::Add(CCaptureChannel* capture) {
    // A null capture becomes -1 and fails the range check below.
    const int number = capture ? int(capture->index) : -1;
    if (number < 0 || number >= kMaxChannels || Channel(number)) return nullptr;
    auto m = std::make_unique<Member>();
    m->number = number;
    m->channel = std::make_unique<VideoChannel>();
    m->channel->AttachCapture(capture);
    VideoChannel* channel = m->channel.get();
    members_.push_back(std::move(m));
    // Published last, when the channel has its capture and an owner.
    g_channels[number] = channel;
    return channel;
}

VideoChannel* ChannelSet::Channel(int number) const {
    for (const auto& m : members_)
        if (m->number == number) return m->channel.get();
    return nullptr;
}

void ChannelSet::StartRecorders(int count) {
    for (auto& m : members_) {
        if (m->number >= count || m->recorder.Running()) continue;
        VideoChannel* channel = m->channel.get();
        // The thread gets the bare channel pointer, so its Member must not be freed before the
        // thread has ended.
        m->recorder.Start(platform::numberedThreadName("kx-rec-", m->number),
                          [channel](std::stop_token stop) { RecorderThread(channel, stop); });
    }
}

bool ChannelSet::Stop(std::chrono::milliseconds bound) {
    // One deadline for all joins: if the first recorder takes 9 of 10 seconds, the others share
    // the last one. That is why every thread is asked to stop before the first join.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (auto& m : members_) {
        Unpublish(m->number, m->channel.get());
        m->recorder.RequestStop();
    }
    for (auto& m : members_) m->channel->Stop(true);
    for (auto& m : members_) m->recorder.JoinUntil(deadline);
    for (auto& m : members_) {
        VideoChannel& ch = *m->channel;
        const bool pumpStopped = !ch.PumpRunning();
        if (pumpStopped) ch.ReleaseFrames();  // the pool frames go back; the pump may hold one
        if (!m->recorder.Running() && pumpStopped) continue;  // freed below
        LogHistory("Recorder (%d) did not stop within %d ms: its channel is kept until its threads end",
                   m->number, int(bound.count()));
        // Nothing may reach the capture device through it once that is gone.
        ch.DetachCapture();
        kept_.push_back(std::move(m));
    }
    // Entries moved to kept_ are null by now, so this frees just the channels whose threads ended.
    members_.clear();
    return kept_.empty();
}

bool ChannelSet::Reap(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (auto it = kept_.begin(); it != kept_.end();) {
        Member& m = **it;
        if (m.recorder.JoinUntil(deadline) && !m.channel->PumpRunning()) {
            // Stop skipped this if the pump was still running then.
            m.channel->ReleaseFrames();
            LogHistory("Recorder (%d) ended: its channel is freed", m.number);
            it = kept_.erase(it);
        } else {
            ++it;
        }
    }
    return kept_.empty();
}
