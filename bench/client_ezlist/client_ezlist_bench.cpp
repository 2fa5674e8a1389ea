// The client's owner-drawn list with 10,000 rows against QTableView over a
// plain QStandardItemModel holding the same cells: sorting by a text, a
// numeric and a dotted column (goal 1.5x or less) and painting every page
// while scrolling from top to bottom (goal 2x or less).
#include <benchmark/benchmark.h>

#include "bench/common/ratio_reporter.h"
#include "client/ui/ez_list.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

// Both fixtures take their size from this number: it is the row count of the shared cells, of the
// list and of the plain model.
constexpr int kRows = 10000;
// The values do double duty: they are the column ids given to the list and the indexes into a
// row's cells and into kWidths. They have to stay 0 to 4, in the order in which a row is filled.
enum : int { kName = 0, kStatus = 1, kCount = 2, kAddress = 3, kNote = 4 };
constexpr int kWidths[5] = {120, 60, 70, 120, 160};

struct Cells {
    std::vector<std::array<QString, 5>> rows;
    std::vector<std::int64_t> dotted;  // the plain model's sort key of the address
    Cells() {
        // The fixed seed makes the generator return the same sequence on every run, so timings of
        // different runs sort the same rows.
        std::mt19937 rng(7);
        // The words mix upper and lower case on purpose of the text sort: a plain QString
        // comparison would put "Office 3" before "gate 7", because capitals come first.
        const char* words[] = {"Door", "gate", "Lobby", "yard", "Garage", "hall", "Office", "roof"};
        for (int r = 0; r < kRows; ++r) {
            const int a = int(rng() % 256), b = int(rng() % 256), c = int(rng() % 256), d = int(rng() % 256);
            rows.push_back({QString("%1 %2").arg(words[rng() % 8]).arg(rng() % 1000), QString::number(rng() % 2),
                            QString::number(int(rng() % 200000) - 100000), QString("%1.%2.%3.%4").arg(a).arg(b).arg(c).arg(d),
                            QString("note %1").arg(rng() % 100000)});
            QString digits = rows.back()[kAddress];
            digits.remove(u'.');
            dotted.push_back(digits.toLongLong());
        }
    }
};

// Built on the first call and never deleted. Both fixtures and the list's text callback read this
// one object, so the two sides show identical cells.
Cells& Data() {
    static Cells* c = new Cells;
    return *c;
}

// A QPixmap needs a living QApplication, so this may run only after main has made it. The position
// matters: PlainFixture uses the status cell, "0" or "1", as the index, so 0 gives green and 1
// gives red.
std::vector<QPixmap> Images() {
    QPixmap on(16, 16), off(16, 16);
    on.fill(Qt::green);
    off.fill(Qt::red);
    return {on, off};
}

struct EzFixture {
    std::unique_ptr<fl::CEzListCtrl> list;
    EzFixture() {
        list = std::make_unique<fl::CEzListCtrl>();
        // Window size, row height and column widths match those in PlainFixture, which keeps the
        // amount of painting per page comparable.
        list->resize(560, 400);
        fl::CColumnSet& cs = list->NewColumnSet();
        cs.AddColumn(kName, "Name", "", fl::kFmtLeft, kWidths[0], fl::kColSortable);
        cs.AddColumn(kStatus, "Status", "", fl::kFmtCenter, kWidths[1], fl::kColImage);
        cs.AddColumn(kCount, "Count", "", fl::kFmtRight, kWidths[2], fl::kColSortable | fl::kColNumericSort);
        cs.AddColumn(kAddress, "Address", "", fl::kFmtLeft, kWidths[3], fl::kColSortable | fl::kColDottedSort);
        cs.AddColumn(kNote, "Note", "", fl::kFmtLeft, kWidths[4], 0);
        cs.SetOrder({kName, kStatus, kCount, kAddress, kNote});
        list->ApplyColumns();
        list->SetRowHeight(18);
        list->SetImages(Images());
        // The list gets no cell texts up front; it asks for them here. The item value is used
        // directly as an index into Data().rows, which is why every row is added below with its
        // own row number as item.
        list->SetTextCallback([](int, int id, std::uint32_t item, QString& t) { t = Data().rows[item][size_t(id)]; });
        for (int r = 0; r < kRows; ++r) list->AddRow(r, std::uint32_t(r));
        list->show();
    }
};

struct PlainFixture {
    QStandardItemModel model{kRows, 5};
    std::unique_ptr<QTableView> view;
    PlainFixture() {
        const auto images = Images();
        for (int r = 0; r < kRows; ++r) {
            const auto& row = Data().rows[size_t(r)];
            for (int c = 0; c < 5; ++c) {
                // setItem hands the item over to the model, which deletes it, so nothing here has
                // to free it.
                auto* item = new QStandardItem;
                if (c == kStatus) item->setData(QIcon(images[row[kStatus].toInt()]), Qt::DecorationRole);
                else item->setText(row[size_t(c)]);
                // Numeric columns sort by their number, as the list does.
                if (c == kCount) item->setData(row[kCount].toLongLong(), Qt::UserRole);
                // The key is stored as a 64-bit integer so that the model compares numbers. As
                // texts, "100" would sort before "9".
                if (c == kAddress) item->setData(qlonglong(Data().dotted[size_t(r)]), Qt::UserRole);
                // A lowercase key makes the text sort ignore case, so "gate 7" comes before
                // "Office 3".
                if (c == kName) item->setData(row[kName].toLower(), Qt::UserRole);
                model.setItem(r, c, item);
            }
        }
        // Without this the model would compare the display texts and ignore the keys set above.
        // Status and Note have no key, and no benchmark sorts by them.
        model.setSortRole(Qt::UserRole);
        view = std::make_unique<QTableView>();
        view->setModel(&model);
        view->verticalHeader()->hide();
        // Fixed rows take the default section size set next, instead of a height that could be
        // changed or fitted to the contents.
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->verticalHeader()->setDefaultSectionSize(18);
        for (int c = 0; c < 5; ++c) view->setColumnWidth(c, kWidths[c]);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->resize(560, 400);
        view->show();
    }
};

// Created on first use, because widgets may be built only once QApplication exists. It is never
// deleted, so no widget is destroyed after the application object has gone. The same holds for
// Plain().
EzFixture& Ez() {
    static EzFixture* f = new EzFixture;
    return *f;
}
PlainFixture& Plain() {
    static PlainFixture* f = new PlainFixture;
    return *f;
}

// Every page from top to bottom painted into an image, as scrolling shows it.
void PaintPages(QAbstractItemView& v) {
    QWidget* vp = v.viewport();
    QImage img(vp->size(), QImage::Format_RGB32);
    QScrollBar* sb = v.verticalScrollBar();
    // A page step of 0 would leave the loop below at the same position forever, so it moves by at
    // least 1.
    const int page = std::max(1, sb->pageStep());
    for (int at = 0;; at += page) {
        // The last step is cut to the end of the range. With a maximum of 1000 and a page of 300
        // the positions are 0, 300, 600, 900 and 1000. With a maximum of 0 a single page is
        // painted.
        sb->setValue(std::min(at, sb->maximum()));
        // render paints at once into the image, so the work falls inside the timed loop without
        // waiting for the event loop to deliver a paint event.
        vp->render(&img);
        benchmark::DoNotOptimize(img.constBits());
        if (at >= sb->maximum()) break;
    }
}

void BM_EzSort(benchmark::State& state) {
    auto& f = Ez();
    const int column = int(state.range(0));
    // The direction flips on each iteration, so that a sort has to reorder the rows instead of
    // meeting them already in the wanted order.
    bool asc = false;
    for (auto _ : state) {
        f.list->SortByColumn(column, asc);
        asc = !asc;
    }
}

void BM_PlainSort(benchmark::State& state) {
    auto& f = Plain();
    const int column = int(state.range(0));
    bool asc = false;
    for (auto _ : state) {
        f.model.sort(column, asc ? Qt::AscendingOrder : Qt::DescendingOrder);
        asc = !asc;
    }
}

void BM_EzPaint(benchmark::State& state) {
    auto& f = Ez();
    for (auto _ : state) PaintPages(*f.list);
}

void BM_PlainPaint(benchmark::State& state) {
    auto& f = Plain();
    for (auto _ : state) PaintPages(*f.view);
}

// The argument and the minimum time become part of the benchmark's reported name. main builds the
// same names to look up the ratios, so a change of MinTime here needs the same change there.
BENCHMARK(BM_EzSort)->Arg(kName)->Arg(kCount)->Arg(kAddress)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainSort)->Arg(kName)->Arg(kCount)->Arg(kAddress)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EzPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainPaint)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    // Qt picks its platform when QApplication is constructed, so this has to come first. A
    // platform already set by the caller is kept.
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const char* names[] = {"text", "numeric", "dotted"};
    const int cols[] = {kName, kCount, kAddress};
    for (int i = 0; i < 3; ++i) {
        // For the numeric column this gives "/2/min_time:1.000", and so the name
        // "BM_EzSort/2/min_time:1.000". names and cols run in parallel, entry by entry.
        const std::string arg = "/" + std::to_string(cols[i]) + "/min_time:1.000";
        std::printf("sort by the %s column, list / plain model: %.2f (goal 1.5 or less)\n", names[i],
                    reporter.Ratio("BM_EzSort" + arg, "BM_PlainSort" + arg));
    }
    std::printf("paint every page, list / plain model: %.2f (goal 2 or less)\n",
                reporter.Ratio("BM_EzPaint/min_time:1.000", "BM_PlainPaint/min_time:1.000"));
    benchmark::Shutdown();
    return 0;
}
