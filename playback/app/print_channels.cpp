/*
 * Prints the selected cameras one after another, repeating each camera's picture cell by cell. The
 * painter's active state drives the paging: a full page ends the document, and the next copy finds
 * the painter inactive and begins another. For PDF output the printer's file name changes with
 * each document and is put back before returning. Where a report is passed, it collects the
 * rectangles and caption baselines of each finished camera.
 */
#include "playback/app/print_channels.h"

#include "playback/core/player.h"
#include "shared/playback/print_layout.h"
#include "playback/core/snapshot.h"

#include <QFileInfo>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include <algorithm>
#include <memory>

bool PrintChannels(int copies, QPrinter* printer, QWidget* dialogParent, PrintReport* report) {
    std::unique_ptr<QPrinter> own;
    if (!printer) {
        own = std::make_unique<QPrinter>(QPrinter::HighResolution);
        QPrintDialog dialog(own.get(), dialogParent);
        if (dialog.exec() != QDialog::Accepted) return true;
        printer = own.get();
    }
    copies = std::clamp(copies, 1, 99);
    printer->setDocName("Brennic Images");
    // Kept as the base for the numbered names and for restoring the printer; empty means no
    // renaming takes place.
    const QString pdfBase = printer->outputFormat() == QPrinter::PdfFormat ? printer->outputFileName() : QString();
    int documents = 0;
    for (int i = 0; i < 16; ++i) {
        bool selected = false;
        {
            // The lock covers just the slot lookup and is released before the picture is fetched
            // and printed.
            std::lock_guard<std::recursive_mutex> g(PlayerLock());
            selected = i + 1 < ThePlayer().SlotCount() && ThePlayer().Slot(i + 1).selected;
        }
        BitmapInfoHeader info;
        const std::vector<uint8_t> bgr = selected ? GetChannelPicture(i, &info) : std::vector<uint8_t>{};
        // An unselected camera arrives here with an empty picture, so it starts no document and
        // uses up no number.
        if (bgr.empty() || info.width <= 0 || info.height <= 0) continue;
        const QImage picture = PictureToImage(bgr, info.width, info.height);
        const QString path = QString::fromStdString(PlayerChannelFilePath(i));
        PrintReport::Job job;
        job.camera = i + 1;
        QPainter p;
        PrintGeometry g;
        int cell = 0;
        // With 8 cells to a page, 10 copies give one document of 8 and one of 2. Exactly 8 copies
        // give a single document, as a new one begins only when another copy is due.
        for (int c = 0; c < copies; ++c) {
            // A full page ends its document; the next cell starts another.
            if (!p.isActive()) {
                if (!pdfBase.isEmpty()) {
                    const QFileInfo f(pdfBase);
                    printer->setOutputFileName(f.path() + "/" + f.completeBaseName() +
                                               QString::asprintf("_%02d.pdf", ++documents));
                }
                if (!p.begin(printer)) {
                    // Jobs of earlier cameras stay in the report; the one that failed is not
                    // added.
                    if (!pdfBase.isEmpty()) printer->setOutputFileName(pdfBase);
                    return false;
                }
                const QRect page = printer->pageLayout().paintRectPixels(printer->resolution());
                g = ComputePrintGeometry(page.width(), page.height(), printer->logicalDpiX(), printer->logicalDpiY());
                job.pages.emplace_back();
                job.captionBaselines.emplace_back();
                cell = 0;
            }
            int baseline = 0;
            job.pages.back().push_back(
                DrawPrintCell(p, g, cell, "Multiple Channel Playback", picture, i + 1, path, &baseline));
            job.captionBaselines.back().push_back(baseline);
            if (++cell == g.Cells()) p.end();
        }
        if (p.isActive()) p.end();
        if (report) report->jobs.push_back(std::move(job));
    }
    if (!pdfBase.isEmpty()) printer->setOutputFileName(pdfBase);
    return true;
}
