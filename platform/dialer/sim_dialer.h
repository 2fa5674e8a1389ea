#pragma once
// The simulated dialer: its phone book is a settings file (format in
// DIALER.md), one section per entry with the outcome every dial of it has:
// connected after a delay, busy, no answer, no carrier, refused log-in, a
// link dropped while dialling, or a refusal at once; a connected link may
// drop later. Timers on the owning thread play the outcome, so it behaves
// like a real back end to its callers. The file is read once, when the
// dialer is made; entries with a bad value are left out (Problems()).

#include "platform/dialer/dialer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QTimer;

namespace platform::dialer {

struct SimEntry {
    enum Outcome { Connect, Busy, NoAnswer, NoCarrier, AuthFail, Drop, Refuse };
    std::string name;
    std::string user;
    Outcome outcome = Connect;
    int delayMs = 100;       // from the dial to the outcome
    int dropAfterMs = -1;    // after the link came up; -1: never
};

// Limits of the file's values.
inline constexpr size_t kSimMaxNameChars = 256;
inline constexpr int kSimMaxDelayMs = 3600000;

// Reads the phone book; each entry left out gets a line in *problems.
// A missing file is an empty phone book.
std::vector<SimEntry> ReadSimPhoneBook(const std::filesystem::path& file, std::vector<std::string>* problems);

class SimDialer : public IDialer {
public:
    explicit SimDialer(const std::filesystem::path& file);
    explicit SimDialer(std::vector<SimEntry> entries);
    ~SimDialer() override;

    bool ListEntries(std::vector<std::string>& names) override;
    bool GetEntryParams(const std::string& entry, DialParams& params) override;
    DialHandle Dial(const DialParams& params, DialCallback onEvent, uint32_t* error) override;
    LinkState State(DialHandle link) override;
    void HangUp(DialHandle link) override;
    DialHandle FindActive(const std::string& entry) override;

    const std::vector<std::string>& Problems() const { return problems_; }
    // What was asked of it: "<entry> <user>" per dial, and the hang-ups.
    const std::vector<std::string>& Dialled() const { return dialled_; }
    int HangUps() const { return hangUps_; }

private:
    struct Link {
        std::string entry;
        LinkState state = LinkState::Dialling;
        DialCallback onEvent;
        QTimer* timer = nullptr;
    };
    const SimEntry* Find(const std::string& name) const;
    void Step(DialHandle h);
    void End(DialHandle h, DialEvent event);

    std::vector<SimEntry> entries_;
    std::vector<std::string> problems_;
    std::unique_ptr<QObject> context_;  // parent of the links' timers
    std::map<DialHandle, Link> links_;
    DialHandle next_ = 1;
    std::vector<std::string> dialled_;
    int hangUps_ = 0;
};

}  // namespace platform::dialer
