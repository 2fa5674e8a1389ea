/*
 * Connects the call-out to a telephony provider shared by the whole process and passes that
 * provider's events on to the owner. Requests run straight through to the open line, and a failure
 * comes back as a negative result, for some requests also as a message. Events take the other way:
 * the overrides run on the provider's thread and only post to events_, and LineCallback then
 * notifies the owner and answers or drops the call. A line object keeps the provider it found at
 * construction, so a provider must be installed before the object is made.
 */
#include "recorder/devices/tapi_line.h"

#include "platform/messages/forwarding_target.h"
#include "recorder/core/reg_values.h"

#include <mutex>

namespace tel = platform::telephony;

namespace {

std::mutex g_providerLock;
std::shared_ptr<tel::ITelephonyProvider> g_provider;
// Kept apart from the pointer because a null provider is also a valid outcome; without the flag, a
// program with no lines would read the settings at every call.
bool g_providerRead = false;

// Event kinds on the internal target.
constexpr uint32_t kEvCallState = 1, kEvReply = 2, kEvDigit = 3;

}  // namespace

std::shared_ptr<tel::ITelephonyProvider> TelephonyProvider() {
    std::lock_guard g(g_providerLock);
    if (!g_providerRead) {
        g_providerRead = true;
        // The count is held to 0..16: a setting of 20 reads Line0 to Line15, and -1 reads none and
        // gives a null provider.
        const int n = std::clamp(RegInt("Telephony", "n", 0), 0, 16);
        std::vector<tel::LineConfig> lines;
        for (int i = 0; i < n; ++i) {
            const std::string key = "Telephony\\Line" + std::to_string(i);
            lines.push_back({RegString(key.c_str(), "name", ""), RegString(key.c_str(), "port", ""),
                             RegString(key.c_str(), "kind", "modem")});
        }
        g_provider = n > 0 ? tel::MakeTelephonyProvider(lines) : nullptr;
    }
    return g_provider;
}

void SetTelephonyProvider(std::shared_ptr<tel::ITelephonyProvider> provider) {
    std::lock_guard g(g_providerLock);
    g_provider = std::move(provider);
    // Counts as read even when a null provider is installed, so the settings stay unused until
    // ResetTelephonyProvider().
    g_providerRead = true;
}

void ResetTelephonyProvider() {
    // Drops only the shared reference; a CTapiLine that already holds the provider goes on using
    // it.
    std::lock_guard g(g_providerLock);
    g_provider.reset();
    g_providerRead = false;
}

int EnumTapiLines(std::vector<tel::LineInfo>* lines) {
    auto provider = TelephonyProvider();
    // *lines stays untouched here, while a provider with no lines gives 0 and an empty list.
    if (!provider) return -301;
    auto list = provider->Lines();
    if (lines) *lines = list;
    return int(list.size());
}

CTapiLine::CTapiLine(platform::MessageTarget* owner)
    : owner_(owner),
      provider_(TelephonyProvider()),
      events_(std::make_unique<platform::ForwardingTarget>([this](uint32_t kind, uintptr_t a, intptr_t b) {
          LineCallback(kind, a, b);
          return 0L;
      })) {}

CTapiLine::~CTapiLine() {
    line_.reset();  // joins the provider's threads: no event comes after this
    events_.reset();
}

void CTapiLine::Notify(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    if (owner_) owner_->send(msg, wParam, lParam);
}

int32_t CTapiLine::Open(uint32_t deviceId, bool data) {
    if (!provider_) return kLineErrOperationUnavail;
    // The held line goes before the new one is requested, so a failed Open leaves the object
    // without a line.
    line_.reset();
    int32_t err = 0;
    line_ = provider_->Open(deviceId, data, this, &err);
    if (!line_) {
        Notify(WM_LINE_REPLY, 0, err);
        return err ? err : tel::kErrOperationFailed;
    }
    deviceId_ = deviceId;
    // The 1 goes to the owner only; callState_ changes only with provider events.
    Notify(WM_LINE_CALLSTATE, 0, 1);
    Notify(WM_LINE_REPLY, 0, 0);
    return 0;
}

int32_t CTapiLine::Close() {
    if (!provider_) return kLineErrOperationUnavail;
    if (!line_) {
        Notify(WM_LINE_REPLY, 0, tel::kErrInvalLineHandle);
        return tel::kErrInvalLineHandle;
    }
    line_.reset();
    deviceId_ = -1;
    Notify(WM_LINE_CALLSTATE, 0, -1);
    return 0;
}

int32_t CTapiLine::MakeCall(const std::string& number, bool data) {
    if (!provider_) return kLineErrOperationUnavail;
    if (!line_) return tel::kErrInvalLineHandle;
    if (data) return tel::kErrOperationUnavail;  // the call-out's calls carry voice
    const int32_t r = line_->MakeCall(number);
    if (r < 0) Notify(WM_LINE_REPLY, 0, r);
    return r;
}

int32_t CTapiLine::Drop() {
    if (!provider_) return kLineErrOperationUnavail;
    if (!line_) return tel::kErrInvalLineHandle;
    const int32_t r = line_->Drop();
    if (r < 0) Notify(WM_LINE_REPLY, 0, r);
    return r;
}

bool CTapiLine::HasCall() const { return line_ && line_->HasCall(); }

int CTapiLine::GetWaveOutId() const {
    return line_ && line_->VoiceOutput() ? kLineWaveDeviceBase + int(deviceId_) : 0;
}

platform::IAudioOutput* CTapiLine::VoiceOutput() const { return line_ ? line_->VoiceOutput() : nullptr; }

int32_t CTapiLine::SetRings(int rings) {
    if (!provider_) return kLineErrOperationUnavail;
    if (!line_) return tel::kErrInvalLineHandle;
    if (int32_t r = line_->SetNumRings(rings); r < 0) return r;
    int now = 0;
    if (int32_t r = line_->GetNumRings(&now); r < 0) return r;
    return now;
}

int32_t CTapiLine::GenerateDigits(const std::string& digits, int durationMs) {
    if (!provider_) return kLineErrOperationUnavail;
    if (!line_) return tel::kErrInvalLineHandle;
    return line_->GenerateDigits(digits, durationMs);
}

// Provider thread: hand the event to the GUI thread.
void CTapiLine::OnCallState(uint32_t state) { events_->post(kEvCallState, 0, intptr_t(state)); }
void CTapiLine::OnReply(uint32_t requestId, int32_t result) { events_->post(kEvReply, requestId, result); }
// The cast through unsigned char keeps a negative char from widening into a huge wParam.
void CTapiLine::OnDigit(char digit) { events_->post(kEvDigit, static_cast<unsigned char>(digit), 0); }

void CTapiLine::LineCallback(uint32_t kind, uintptr_t a, intptr_t b) {
    switch (kind) {
        case kEvCallState: {
            const uint32_t state = uint32_t(b);
            // callState_ is set last, so LastCallState() still gives the previous state while this
            // notification runs.
            Notify(WM_LINE_CALLSTATE, 0, intptr_t(state));
            // line_ is tested because Close() may have run between the posting of the event and
            // its arrival here.
            if ((state == tel::kCallOffering || state == tel::kCallAccepted) && line_) line_->Answer();
            // Goes through the class's own Drop(), so a refused drop also reaches the owner as
            // WM_LINE_REPLY.
            if ((state == tel::kCallIdle || state == tel::kCallDisconnected) && line_ && line_->HasCall()) Drop();
            callState_ = state;
            break;
        }
        case kEvReply:
            if (int32_t(b) < 0) Notify(WM_LINE_REPLY, a, b);
            break;
        case kEvDigit: Notify(WM_LINE_DIGIT, a, 0); break;
        default: break;
    }
}
