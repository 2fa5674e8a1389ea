/*
 * Runs print jobs on one QPrinter: RunPrintDialog yields the configured printer, PrinterJobs owns
 * it, and StartJob returns it as the device to paint on.
 */
#include "client/ui/printer_jobs.h"

#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>

namespace fl {

PrinterJobs::PrinterJobs(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)) {
    if (printer_ && printer_->outputFormat() == QPrinter::PdfFormat) pdfBase_ = printer_->outputFileName();
}

PrinterJobs::~PrinterJobs() {
    if (printer_ && !pdfBase_.isEmpty()) printer_->setOutputFileName(pdfBase_);
}

QPaintDevice* PrinterJobs::StartJob(const std::string& docName) {
    if (!printer_) return nullptr;
    printer_->setDocName(QString::fromStdString(docName));
    // Each PDF job gets its own file: base "out/a.pdf" gives "out/a_01.pdf", then "out/a_02.pdf".
    // pdfBase_ stays empty for other printers, so they keep their output as chosen.
    if (!pdfBase_.isEmpty()) {
        const QFileInfo f(pdfBase_);
        printer_->setOutputFileName(f.path() + "/" + f.completeBaseName() + QString::asprintf("_%02d.pdf", ++jobs_));
    }
    return printer_.get();
}

void PrinterJobs::EndJob() {}

std::unique_ptr<IPrintJobs> RunPrintDialog(QWidget* owner, int* copies) {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), owner);
    if (dialog.exec() != QDialog::Accepted) return nullptr;
    // Written only when the dialog was accepted, and then at least 1.
    if (copies) *copies = std::max(1, printer->copyCount());
    // The copies fill the page's cells: the printer itself makes one.
    printer->setCopyCount(1);
    return std::make_unique<PrinterJobs>(std::move(printer));
}

}  // namespace fl
