#pragma once
// A remote client slot's send pacing, shared by the network server (GUI
// thread and the slot's sender) and the control panel's clock thread, which
// slows down clients that stopped sending interval commands.

#include <atomic>

// The protocol's longest frame interval, in milliseconds.
inline constexpr int kMaxClientIntervalMs = 20000;

struct ClientSlotPacing {
    std::atomic<bool> used{false};
    std::atomic<int> intervalMs{0};
    std::atomic<int> intervalCommands{0};  // interval commands since the last tick
};
