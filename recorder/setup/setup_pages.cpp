/*
 * Fills the page table with one factory per setup page and later empties those entries again. The
 * factories hold a pointer to the frame's own environment, not a copy, so registration needs a
 * live frame and the entries must not be used once it is gone.
 */
#include "recorder/setup/setup_pages.h"

#include "recorder/setup/audio_page.h"
#include "recorder/setup/backup_pages.h"
#include "recorder/setup/camera_page.h"
#include "recorder/setup/record_page.h"
#include "recorder/setup/super_frame.h"
#include "recorder/setup/system_page.h"

void RegisterRecorderSetupPages(CSuperFrame* frame) {
    SetupEnv* env = &frame->Env();
    RegisterSetupPage(FSystemSetting::kPage, [env](QWidget* parent) { return new FSystemSetting(env, parent); });
    RegisterSetupPage(FCameraSetting::kPage, [env](QWidget* parent) { return new FCameraSetting(env, parent); });
    RegisterSetupPage(FAudioSetting::kPage, [env](QWidget* parent) { return new FAudioSetting(env, parent); });
    RegisterSetupPage(FRecordSetting::kPage, [env](QWidget* parent) { return new FRecordSetting(env, parent); });
    RegisterBackupPages(env);
}

void UnregisterRecorderSetupPages() {
    // An empty factory takes the place of the real one.
    for (int page : {FSystemSetting::kPage, FCameraSetting::kPage, FAudioSetting::kPage, FRecordSetting::kPage})
        RegisterSetupPage(page, {});
    UnregisterBackupPages();
}
