#pragma once
// The control panel as the schedule executor shows the logged-in user's
// scheduled slots: channel button pictures and the record-all switch.

#include "client/core/schedule_runner.h"

namespace fl {

// Works on the panel while it runs (ControlPanelWnd()); nothing otherwise.
class PanelScheduleView : public IScheduleSlotView {
public:
    void ShowScheduledRecording(int slot, bool on) override;
    bool RecordAll() const override;
};

}  // namespace fl
