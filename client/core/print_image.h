#pragma once
// CPrintImageWnd prints the pictures the playback channels show: one print
// job per video channel that is shown and has a picture, its copies filling
// the page's cells (2 x 4 portrait, 3 x 3 landscape) and a full page ending
// the job. Each cell holds "Farlook Playback", a rule, the picture, the
// channel number and the path of its recording file, the two text lines
// placed under the printed picture.

#include <QRect>

#include <string>
#include <vector>

class QPaintDevice;

namespace fl {

class CPlayer;

// Where print jobs go: a printer (client/ui, over QtPrintSupport) or, in
// tests, one PDF file per job.
class IPrintJobs {
public:
    virtual ~IPrintJobs() = default;
    // Starts a job under the document name: the device its page is painted
    // on, or null when the job cannot be started.
    virtual QPaintDevice* StartJob(const std::string& docName) = 0;
    // Ends the job started last (after the painter has ended).
    virtual void EndJob() = 0;
};

// What one Print call did (tests).
struct PrintRecord {
    struct Job {
        int channel = 0;
        std::vector<QRect> pictures;  // per copy, in page units
    };
    std::vector<Job> jobs;
};

class CPrintImageWnd {
public:
    static constexpr const char* kDocName = "Farlook Playback Images";
    // true when done (also when there was nothing to print), false when a
    // job could not be started. A null target prints nothing.
    bool Print(CPlayer& player, int copies, IPrintJobs* target, PrintRecord* record = nullptr);
};

}  // namespace fl
