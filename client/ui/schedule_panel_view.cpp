/*
 * Shows scheduled recording on the control panel's channel buttons and reads its record-all
 * switch, which counts as off while no panel is running.
 */
#include "client/ui/schedule_panel_view.h"

#include "client/ui/control_panel.h"

namespace fl {

void PanelScheduleView::ShowScheduledRecording(int slot, bool on) {
    CControlPanelWnd* panel = ControlPanelWnd();
    if (!panel || !panel->Running() || slot < 0 || slot >= 16) return;
    CSkinButton& b = panel->ChannelButton(slot);
    if (on)
        b.SetBitmaps("RECORDSTATUS_UP", "RECORDSTATUS_DW", "RECORDSTATUS_UP", "CHANNEL_UN");
    else
        b.SetBitmaps("CHANNEL_UP", "CHANNEL_DW", "CHANNEL_UP", "CHANNEL_UN");
    // Switching the mark off changes only the pictures; the button's enabled state stays as it is.
    if (on) b.Enable(true);
    panel->RedrawCameraButtons();
}

bool PanelScheduleView::RecordAll() const {
    const CControlPanelWnd* panel = ControlPanelWnd();
    return panel && panel->Running() && panel->RecordSwitch();
}

}  // namespace fl
