/*
 * Holds the checks that the line back ends share, for voice format and dialable numbers, and
 * builds the provider that turns configured lines into simulated or modem ones. That provider
 * numbers the lines it accepts from 0, and Open uses the number to pick the back end. A simulated
 * line is passed on under its own index, a modem line is opened on its port.
 */
#include "platform/telephony/telephony.h"

#include "platform/telephony/at_modem.h"
#include "platform/telephony/sim_line.h"

#include <cctype>
#include <cstring>

namespace platform::telephony {

bool IsLineVoiceFormat(const WaveFormat& f) {
    return f.channels == 1 && f.sampleRate == 8000 && (f.bitsPerSample == 8 || f.bitsPerSample == 16);
}

// Blanks count towards the limit of 128. The number (12) 3-4w5 becomes 1234W5; blanks alone give
// true with an empty result, which both MakeCall methods refuse.
bool DialableNumber(const std::string& number, std::string* dialable) {
    dialable->clear();
    if (number.size() > 128) return false;
    for (char c : number) {
        // strchr also finds the closing zero of its string, so a zero byte is ruled out first.
        if (std::isdigit(static_cast<unsigned char>(c)) || (c && std::strchr("*#+,ABCDPTW!@", c))) {
            *dialable += c;
        } else if (c == 'p' || c == 't' || c == 'w') {
            *dialable += char(std::toupper(static_cast<unsigned char>(c)));
        } else if (!(c && std::strchr(" -().", c))) {
            return false;
        }
    }
    return true;
}

namespace {

// The lines the settings name: simulated ones share one simulated provider,
// modem lines open their serial port when opened.
class ConfiguredProvider : public ITelephonyProvider {
public:
    explicit ConfiguredProvider(std::vector<LineConfig> lines) {
        std::vector<std::string> simNames;
        for (auto& l : lines) {
            if (l.kind == "sim") {
                simIndex_.push_back(int(simNames.size()));
                simNames.push_back(l.name);
            } else if (l.kind == "modem") {
                simIndex_.push_back(-1);
            } else {
                // A skipped line gets no id and no index, which keeps both vectors in step: kinds
                // sim, modem, sim give the indexes 0, -1, 1.
                continue;
            }
            lines_.push_back(std::move(l));
        }
        sim_ = std::make_unique<SimTelephonyProvider>(std::move(simNames));
    }
    std::vector<LineInfo> Lines() override {
        std::vector<LineInfo> out;
        for (size_t i = 0; i < lines_.size(); ++i)
            out.push_back({uint32_t(i), lines_[i].name, lines_[i].kind == "modem", true});
        return out;
    }
    std::unique_ptr<ITelephonyLine> Open(uint32_t id, bool data, ITelephonyEvents* events, int32_t* error) override {
        if (id >= lines_.size()) {
            *error = kErrBadDeviceId;
            return nullptr;
        }
        if (simIndex_[id] >= 0) return sim_->Open(uint32_t(simIndex_[id]), data, events, error);
        if (data) {  // the call-out places voice calls only
            *error = kErrOperationUnavail;
            return nullptr;
        }
        return OpenAtModemLine(lines_[id].port, events, error);
    }

private:
    std::vector<LineConfig> lines_;
    std::vector<int> simIndex_;
    std::unique_ptr<SimTelephonyProvider> sim_;
};

}  // namespace

std::unique_ptr<ITelephonyProvider> MakeTelephonyProvider(const std::vector<LineConfig>& lines) {
    return std::make_unique<ConfiguredProvider>(lines);
}

}  // namespace platform::telephony
