#pragma once
// What a backup leaves on its medium besides the recordings: the playback
// viewer's ini file "Playbook.INI" (model, language, the backed-up cameras)
// and the viewer's files from the program folder. Layout in
// BACKUP_FORMAT.md beside this file; the ini writer and the table of the
// viewer's file names are shared with the remote client (shared/backup).

#include "shared/backup/viewer_media.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

struct PlayerSource {
    std::filesystem::path programFolder;
    int backupAp = 0;        // registry "Backup" "BackupAp"
    bool branding = false;   // "kxm.ini" was there at start-up
    std::string playbook;    // the run's Playbook.INI bytes
};

// Puts the viewer's files into `folder` (a target or one CD image folder)
// by the copy, keep and replace rules. 1 when done, 0 when the language
// source folder held nothing (no branding files are copied then). A failed
// copy is passed over; the next file is tried.
int CopyPlayerToMedia(const std::filesystem::path& folder, const PlayerSource& source);

}  // namespace backup
