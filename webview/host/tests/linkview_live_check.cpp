// linkview_live_check <link> <screens folder>
//
// The end-to-end test's viewer: opens the link the way the host program
// does (the control registered in the store $KX_REGISTRY_FILE names), waits
// for a live picture in the one-camera layout, presses the 4-camera layout's
// button and waits for that layout. Saves linkview_1.png and linkview_4.png.
// Exit 0 when both came, else 1 with the reason on stderr.
#include "webview/host/host_window.h"

#include "platform/com/runtime.h"
#include "platform/msgbox/message_box.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr int kPatienceMs = 180000;

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool PumpUntil(const std::function<bool()>& f) {
    QElapsedTimer t;
    t.start();
    while (!f()) {
        if (t.elapsed() > kPatienceMs) return f();
        Pump(100);
    }
    return true;
}

// Share of pixels that differ between two pictures of one rectangle.
double Changed(const QImage& a, const QImage& b, const QRect& r) {
    int differ = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); y += 2)
        for (int x = r.left(); x <= r.right(); x += 2, ++all)
            if (a.pixel(x, y) != b.pixel(x, y)) ++differ;
    return all ? double(differ) / all : 0;
}

// Distinct colours in a rectangle: a picture has many, a filled area one.
int Colours(const QImage& img, const QRect& r) {
    QList<QRgb> seen;
    for (int y = r.top(); y <= r.bottom() && seen.size() < 64; y += 7)
        for (int x = r.left(); x <= r.right() && seen.size() < 64; x += 7)
            if (!seen.contains(img.pixel(x, y))) seen.append(img.pixel(x, y));
    return int(seen.size());
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "linkview_live_check: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return Fail("usage: linkview_live_check <link> <screens folder>");
    QApplication app(argc, argv);
    std::string boxes;
    setMessageBoxHandlerForTesting([&](const std::string&, const std::string& text, unsigned) {
        boxes += text + "\n";
        return IDOK;
    });
    std::string why;
    if (com::FAILED(com::RegisterServerModule(KX_TEST_LINKVIEW_LIBRARY, false, &why)))
        return Fail("the control does not register: " + why);
    int code = 0;
    std::unique_ptr<CLinkviewHostWindow> w = OpenLinkviewHost(argv[1], &code);
    if (!w) return Fail("the host did not open the link: " + boxes);
    QWidget* canvas = w->Canvas();
    const QString screens = QString::fromLocal8Bit(argv[2]);
    const QRect single(10, 45, 640, 480);

    // A live tile: a picture, and the next grab shows another frame.
    QImage previous = canvas->grab().toImage();
    QImage shot;
    const bool live = PumpUntil([&] {
        shot = canvas->grab().toImage();
        const bool moved = Colours(shot, single) > 16 && Changed(previous, shot, single) > 0.01;
        previous = shot;
        return moved;
    });
    shot.save(screens + "/linkview_1.png");
    if (!live) return Fail("no live picture in the one-camera layout; boxes: " + boxes);

    // The 4-camera button (commands 104, x 70-110, y 8-38).
    const QPoint button(90, 23);
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(button), QPointF(canvas->mapToGlobal(button)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas, &e);
    }
    // Layout 4: the gaps between its 320 x 240 tiles show the back colour,
    // and the second tile has its own picture.
    const QRgb back = qRgb(0x80, 0x80, 0x80);
    const bool four = PumpUntil([&] {
        shot = canvas->grab().toImage();
        for (int y = 60; y < 520; y += 20)
            if (shot.pixel(331, y) != back) return false;
        for (int x = 20; x < 640; x += 20)
            if (shot.pixel(x, 286) != back) return false;
        return Colours(shot, QRect(332, 45, 320, 240)) > 16 && Colours(shot, QRect(10, 45, 320, 240)) > 16;
    });
    shot.save(screens + "/linkview_4.png");
    if (!four) return Fail("the 4-camera layout did not come; boxes: " + boxes);
    w->close();
    w.reset();
    std::printf("live picture and 4-camera layout shown\n");
    return 0;
}
