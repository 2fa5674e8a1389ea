#pragma once
// What the Video Table and the downloaded-file browser ask of the playback
// engine and the playback panel: the engine's facade (PlayerOpen,
// PlayerClose, PlayerCommand) and the panel's layout and channel. The
// program fills the hooks once both exist; an empty hook does nothing.

#include <ctime>
#include <functional>

namespace fl {

inline constexpr int kSourceOwnRecordings = 0;
inline constexpr int kSourceDownloaded = 1;
inline constexpr int kPlayerPause = 6;

struct PlaybackLinks {
    // PlayerOpen (begin, end, source) -> 0 on success; PlayerClose; PlayerCommand.
    std::function<int(std::time_t begin, std::time_t end, int source)> open;
    std::function<void()> close;
    std::function<int(int command)> command;
    // The playback panel: its current channel (0-based; -1 without its
    // window), its channel count, one tile for a channel (SetLayout and the
    // current channel), hiding and repainting it.
    std::function<int()> currentChannel;
    std::function<int()> channelCount;
    std::function<void(int channelIndex)> showOneTile;
    std::function<void()> hidePanel;
    std::function<void()> repaintPanel;
    // The control panel's playback direction buttons.
    std::function<void(int state)> setPlaybackButtonState;
};

PlaybackLinks& Playback();

}  // namespace fl
