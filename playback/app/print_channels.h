#pragma once
// Printing the pictures of the cameras on screen: one print job per camera,
// its picture `copies` times, cell after cell of the page (2 x 4 portrait,
// 3 x 3 landscape), each under the program's name, a rule, and the camera
// number and file path below it; a full page ends its job. A printer that
// prints to a PDF file gets one file per job: "<name>_NN.pdf", NN counting
// the jobs from 01.

#include <QRect>

#include <vector>

class QPrinter;
class QWidget;

struct PrintReport {
    struct Job {
        int camera = 0;                 // 1..16
        std::vector<std::vector<QRect>> pages;  // picture rectangles per page (one page a document)
        std::vector<std::vector<int>> captionBaselines;  // of each picture's last caption line
    };
    std::vector<Job> jobs;
};

// Without a printer the system print dialog asks (Cancel: true, nothing
// printed). False when a document cannot be started.
bool PrintChannels(int copies, QPrinter* printer, QWidget* dialogParent = nullptr, PrintReport* report = nullptr);
