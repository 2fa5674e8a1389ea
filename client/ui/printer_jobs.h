#pragma once
// Print jobs on a printer through QtPrintSupport: each job is one document
// on the printer (a PDF printer writes one file per job, "<name>_NN.pdf").

#include "client/core/print_image.h"

#include <QString>

#include <memory>

class QPrinter;
class QWidget;

namespace fl {

class PrinterJobs : public IPrintJobs {
public:
    explicit PrinterJobs(std::unique_ptr<QPrinter> printer);
    ~PrinterJobs() override;
    QPaintDevice* StartJob(const std::string& docName) override;
    void EndJob() override;
    QPrinter* Printer() const { return printer_.get(); }

private:
    std::unique_ptr<QPrinter> printer_;
    QString pdfBase_;
    int jobs_ = 0;
};

// The print dialog: jobs on the chosen printer (copies from the dialog),
// or null when it was cancelled.
std::unique_ptr<IPrintJobs> RunPrintDialog(QWidget* owner, int* copies);

}  // namespace fl
