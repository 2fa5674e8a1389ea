#pragma once
// What the decoders of outside messages (caption control, watchdog, remote
// control) give back: the typed command, or the reason it was refused.
// Handlers act on commands only; a refusal is answered as its protocol says
// and never reaches them.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace kxproto {

template <class Command>
class Decoded {
public:
    // A command, or one alternative of a command variant.
    template <class T>
    requires std::is_constructible_v<Command, T&&> Decoded(T&& c) : command_(Command(std::forward<T>(c))) {}
    static Decoded Refused(std::string why) {
        Decoded d;
        d.refusal_ = std::move(why);
        return d;
    }

    explicit operator bool() const { return command_.has_value(); }
    const Command& command() const { return *command_; }
    const Command* operator->() const { return &*command_; }
    // Why the message was refused ("" when it was not).
    const std::string& refusal() const { return refusal_; }

private:
    Decoded() = default;
    std::optional<Command> command_;
    std::string refusal_;
};

// The base of commands that carry nothing but their kind.
struct NoFields {
    bool operator==(const NoFields&) const = default;
};

// The words of these messages were 32 bits wide where they began; a frame's
// 64-bit fields are taken only when they still fit, so a wide value can
// never alias a small one.
inline bool FitsUnsigned32(uint64_t v) { return v <= 0xFFFFFFFFull; }
inline bool FitsWord32(int64_t v) { return v >= INT32_MIN && v <= int64_t(UINT32_MAX); }

}  // namespace kxproto
