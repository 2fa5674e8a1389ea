#include "recorder/core/channel_views.h"

#include <mutex>

void ChannelViews::Attach(std::unique_ptr<IVideoView> view) {
    if (!view) return;
    std::lock_guard g(lock_);
    views_.push_back(std::move(view));
}

std::unique_ptr<IVideoView> ChannelViews::Detach(IVideoView* view) {
    std::lock_guard g(lock_);
    for (auto it = views_.begin(); it != views_.end(); ++it)
        if (it->get() == view) {
            std::unique_ptr<IVideoView> out = std::move(*it);
            views_.erase(it);
            return out;
        }
    return nullptr;
}

IVideoView* ChannelViews::Main() {
    std::lock_guard g(lock_);
    return views_.empty() ? nullptr : views_.front().get();
}

void ChannelViews::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard g(lock_);
    for (auto& v : views_) v->PostViewMessage(message, wParam, lParam);
}

void ChannelViews::Redraw() {
    std::lock_guard g(lock_);
    for (auto& v : views_) v->Redraw();
}

void ChannelViews::Invalidate() {
    std::lock_guard g(lock_);
    for (auto& v : views_) v->Invalidate();
}

void ChannelViews::Clear() {
    std::vector<std::unique_ptr<IVideoView>> gone;
    {
        std::lock_guard g(lock_);
        gone.swap(views_);
    }
}
