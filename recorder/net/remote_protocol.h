#pragma once
// The recorder's edge of the remote-client protocol: requests from a client
// are decoded here into typed commands; a request that is short or
// malformed becomes Ignored with its reason and never reaches a handler.
// The records both ends share (header, video header, builder, assembler)
// are shared/protocol/remote_records.h; byte layouts and invariants in
// shared/protocol/PROTOCOL.md.

#include "shared/protocol/remote_records.h"

#include <string>
#include <variant>
#include <vector>

namespace rproto {

// ---- requests, decoded -----------------------------------------------------------------

struct Login {
    std::string user, password;
};
struct TransferVideo {
    std::vector<uint16_t> cameras;
    bool hasPort = false;  // only when cameras were named
    uint16_t port = 0;
};
struct QueryServerName {};
struct QueryCameras {};
struct QueryAlarms {};
struct QuerySensors {};
struct QueryRelays {};
struct SetAlarms {
    struct Entry {
        uint16_t alarm, enable;
    };
    std::vector<Entry> entries;
};
struct SetRelays {
    struct Entry {
        uint16_t relay, on, pulseSeconds;
    };
    std::vector<Entry> entries;
};
struct SetInterval {
    uint16_t ms = 0;
};
struct PtzConnect {
    uint16_t camera = 0;
};
struct PtzDisconnect {
    uint16_t camera = 0;
};
// Codes 34 and 35 carry a value; 36 to 50 none (value 0).
struct PtzCommand {
    uint16_t command = 0;
    uint16_t value = 0;
};
struct PtzPreset {
    uint16_t preset = 0, dwell = 0, speed = 0;
};
struct Ignored {
    std::string why;
};

using Request = std::variant<Ignored, Login, TransferVideo, QueryServerName, QueryCameras, QueryAlarms,
                             QuerySensors, QueryRelays, SetAlarms, SetRelays, SetInterval, PtzConnect,
                             PtzDisconnect, PtzCommand, PtzPreset, PlaybackRequest>;

// One whole packet (header included, its length field already checked
// against the bytes): the typed request, or Ignored with the reason.
Request DecodeRequest(std::span<const uint8_t> packet);

// The level gate: log-in, server name and interval for anyone (also not
// logged in); camera list, live video and playback for levels 0-3; PTZ for
// 0-2; alarms, sensors and relays for 0-1; unknown commands for no one.
bool LevelMayUse(int level, uint16_t command);

// Interval clamped to what the protocol allows.
int ClampInterval(int ms);

}  // namespace rproto
