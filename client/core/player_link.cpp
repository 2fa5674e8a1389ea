/*
 * Owns the one shared hook table, built empty on first use.
 */
#include "client/core/player_link.h"

namespace fl {

PlaybackLinks& Playback() {
    static PlaybackLinks links;
    return links;
}

}  // namespace fl
