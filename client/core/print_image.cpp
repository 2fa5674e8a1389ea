/*
 * Prints the current picture of each selected video channel, the asked number of copies apiece, as
 * cells on pages. Each page is its own print job, and channels never share one. A null target or
 * no copies counts as success.
 */
#include "client/core/print_image.h"

#include "client/core/player.h"
#include "shared/playback/print_layout.h"

#include <QPaintDevice>
#include <QPainter>

namespace fl {

bool CPrintImageWnd::Print(CPlayer& player, int copies, IPrintJobs* target, PrintRecord* record) {
    if (!target || copies <= 0) return true;
    for (int i = 0; i < player.ChannelCount() && i < CPlayer::kChannels; ++i) {
        SChannel& c = player.Channel(i);
        if (c.kind != 1 || !c.selected || !c.pictureValid || c.image.isNull()) continue;
        const QString path = QString::fromStdString(c.GetFilePath());
        PrintRecord::Job job;
        job.channel = i;
        QPainter p;
        PrintGeometry g;
        int cell = 0;
        for (int k = 0; k < copies; ++k) {
            // Starting a job only when a copy needs it avoids an empty last one: with 4 cells, 6
            // copies make jobs of 4 and 2.
            if (!p.isActive()) {
                QPaintDevice* device = target->StartJob(kDocName);
                if (!device || !p.begin(device)) {
                    if (device) target->EndJob();
                    return false;
                }
                g = ComputePrintGeometry(device->width(), device->height(), device->logicalDpiX(),
                                         device->logicalDpiY());
                cell = 0;
            }
            job.pictures.push_back(DrawPrintCell(p, g, cell, "Farlook Playback", c.image, i, path));
            // A full page ends the job; the next copy starts another.
            if (++cell == g.Cells()) {
                // The painter must finish before its job ends.
                p.end();
                target->EndJob();
            }
        }
        if (p.isActive()) {
            p.end();
            target->EndJob();
        }
        // One record per channel, even when its copies filled several print jobs.
        if (record) record->jobs.push_back(std::move(job));
    }
    return true;
}

}  // namespace fl
