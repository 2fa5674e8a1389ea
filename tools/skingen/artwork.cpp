/*
 * Paints every picture of a recorder skin in memory and returns them in a map keyed by resource
 * name. drawSkin first makes sure a font is loaded, then a SkinBuilder runs its drawing groups,
 * which take sizes from the layout plan and colours from the chosen line's palette. Buttons share
 * one path: a look, a shape and a Content callback go through makeButton, which also settles which
 * pixels are black. Pure black or magenta marks transparent pixels, depending on the picture, so
 * opaque pictures have black lifted to a near-black before they are stored.
 */
#include "tools/skingen/artwork.h"

#include "tools/skingen/layout_plan.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

namespace skingen {
namespace {

// Neutral colours shared by both lines.
const QColor kPanel(44, 48, 56);
const QColor kPanelLight(56, 61, 71);
// Serves as the dark rim around wells and cards and as the fill of the live-view area.
const QColor kEdge(24, 27, 32);
const QColor kFace(76, 83, 96);
const QColor kFaceBorder(104, 112, 128);
const QColor kFaceHover(96, 106, 122);
const QColor kFaceDisabled(52, 56, 63);
const QColor kBorderDisabled(62, 66, 74);
const QColor kText(236, 238, 242);
const QColor kTextDim(150, 155, 164);
const QColor kTextDisabled(104, 108, 116);
const QColor kWell(127, 127, 127);  // the panel's text lines are painted on this grey
const QColor kGreen(46, 204, 113);
const QColor kRed(226, 64, 52);
const QColor kAmber(243, 166, 35);
// Replaces pure black wherever a pixel must stay visible, since pure black reads as transparent.
// It has to differ from 0, 0, 0, or applyMask and liftBlack would have no effect.
const QColor kNearBlack(8, 8, 8);

// The two colours that differ between the skin lines. The accent fills pressed buttons and borders
// hovered ones; the dark accent borders pressed buttons and draws the rules on the backgrounds.
struct Palette {
    QColor accent;
    QColor accentDark;
};

// Any line other than Orbsp gets the blue pair.
Palette paletteFor(SkinLine line) {
    if (line == SkinLine::Orbsp) return {QColor(232, 126, 34), QColor(168, 84, 14)};
    return {QColor(30, 136, 229), QColor(16, 88, 160)};
}

// Set once by loadFont and shared by all text drawing in the process. While it is empty no usable
// font has been found, and drawSkin refuses to draw.
QString g_fontFamily;

QFont labelFont(int pixelSize) {
    QFont f(g_fontFamily);
    // Sizes are in pixels rather than points, so the text does not change with the display's
    // resolution. Sizes below 6 are raised to 6.
    f.setPixelSize(std::max(pixelSize, 6));
    f.setBold(true);
    f.setHintingPreference(QFont::PreferFullHinting);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

// The largest font up to maxPx whose text fits the box.
QFont fittingFont(const QString& text, const QRectF& box, int maxPx) {
    // Sizes from maxPx down to 7 are tried, and 6 is returned unmeasured, so a very long text can
    // still be wider than its box. The height may exceed the box by 2 pixels because fm.height()
    // counts the full ascent and descent.
    for (int px = maxPx; px > 6; --px) {
        const QFont f = labelFont(px);
        const QFontMetrics fm(f);
        if (fm.horizontalAdvance(text) <= box.width() && fm.height() <= box.height() + 2) return f;
    }
    return labelFont(6);
}

// The font is chosen anew for each text, so two labels with the same maxPx can come out in
// different sizes. The painter keeps this font and pen afterwards.
void drawText(QPainter& p, const QRectF& box, const QString& text, const QColor& colour, int maxPx,
              int flags = Qt::AlignCenter) {
    p.setFont(fittingFont(text, box, maxPx));
    p.setPen(colour);
    p.drawText(box, flags, text);
}

enum class Shape { Round, Circle, Square };

// Draws with whatever render hints the painter has; makeButton relies on that to get hard edges.
// The brush and the missing pen stay set on the painter.
void fillShape(QPainter& p, const QRectF& r, Shape shape, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    switch (shape) {
        case Shape::Round: {
            // The corner radius is a fifth of the shorter side, held between 2 and 7: a side of 20
            // gives 4, a side of 50 gives 7 instead of 10.
            const qreal radius = std::clamp(std::min(r.width(), r.height()) / 5.0, 2.0, 7.0);
            p.drawRoundedRect(r, radius, radius);
            break;
        }
        case Shape::Circle: p.drawEllipse(r); break;
        case Shape::Square: p.drawRect(r); break;
    }
}

// The colours of one button state; text is also handed to the Content callback as its foreground,
// so glyphs follow the state like labels do.
struct Look {
    QColor border, fill, text;
};

enum class State { Normal, Pressed, Hover, Disabled };

// Only the pressed and hover looks use the palette, so normal and disabled buttons are alike in
// both skin lines.
Look lookFor(State s, const Palette& pal) {
    switch (s) {
        case State::Normal: return {kFaceBorder, kFace, kText};
        case State::Pressed: return {pal.accentDark, pal.accent, QColor(255, 255, 255)};
        case State::Hover: return {pal.accent, kFaceHover, QColor(255, 255, 255)};
        case State::Disabled: return {kBorderDisabled, kFaceDisabled, kTextDisabled};
    }
    // Reached only by a value outside the four states.
    return {};
}

using Content = std::function<void(QPainter&, const QRectF& inner, const QColor& fg)>;

// Keeps pure black only outside the shape and lifts any black inside it.
void applyMask(QImage& img, const QImage& mask) {
    // Both images must have the same size and the 32-bit RGB format, since rows are read as QRgb
    // and the mask is indexed with the picture's coordinates.
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        const auto* m = reinterpret_cast<const QRgb*>(mask.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            // The mask is white on black without blended edges, so its red channel is 0 or 255 and
            // the threshold separates them cleanly. Content that was painted beyond the shape is
            // blacked out here too.
            if (qRed(m[x]) < 128)
                row[x] = qRgb(0, 0, 0);
            else if ((row[x] & 0xFFFFFF) == 0)
                row[x] = kNearBlack.rgb();
        }
    }
}

// An opaque picture: no pixel may read as transparent.
void liftBlack(QImage& img) {
    // The comparison drops the top byte, because in this format it is opaque filler and not part
    // of the colour. Only exact black changes; a pixel of 0, 0, 1 stays as it is.
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((row[x] & 0xFFFFFF) == 0) row[x] = kNearBlack.rgb();
    }
}

// A button: border, face, content; black outside the shape. The shape is
// drawn without antialiasing so its edge never blends towards black.
QImage makeButton(QSize size, Shape shape, const Look& look, const Content& content,
                  const QRectF& shapeBox = QRectF()) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::black);
    // A caller may pass a smaller shape box to leave part of the picture transparent; without one
    // the shape covers the whole picture.
    const QRectF box = shapeBox.isNull() ? QRectF(0, 0, size.width(), size.height()) : shapeBox;
    QImage mask(size, QImage::Format_RGB32);
    mask.fill(Qt::black);
    {
        QPainter m(&mask);
        // The mask is filled from the same box and shape as the border below, so both cover the
        // same pixels.
        fillShape(m, box, shape, Qt::white);
    }
    QPainter p(&img);
    // Small shapes get a 1-pixel border so that enough face is left; from 20 pixels on the shorter
    // side it is 2.
    const qreal bw = std::min(box.width(), box.height()) >= 20 ? 2 : 1;
    fillShape(p, box, shape, look.border);
    fillShape(p, box.adjusted(bw, bw, -bw, -bw), shape, look.fill);
    // Smoothing is switched on only after the border and face are drawn. Turned on earlier, it
    // would mix the outer edge with the black around it.
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The content box lies one pixel inside the border: a 40x24 button has a 2-pixel border and
    // passes on 34x18. An empty callback leaves the face plain.
    if (content) content(p, box.adjusted(bw + 1, bw + 1, -bw - 1, -bw - 1), look.text);
    // The painter must let go of the image before applyMask edits its pixels directly.
    p.end();
    applyMask(img, mask);
    return img;
}

Content label(const QString& text, int maxPx) {
    // The text is captured by value because the callback is run later, once per button state, when
    // the caller's string may be gone.
    return [text, maxPx](QPainter& p, const QRectF& inner, const QColor& fg) {
        drawText(p, inner.adjusted(2, 0, -2, 0), text, fg, maxPx);
    };
}

// Directions for arrow glyphs, in degrees (0 right, 90 down).
Content arrow(qreal degrees) {
    return [degrees](QPainter& p, const QRectF& inner, const QColor& fg) {
        // The farthest corner lies about 1.04 r from the centre, or 0.42 of the shorter side, so
        // the arrow stays in its box at any angle.
        const qreal r = std::min(inner.width(), inner.height()) * 0.4;
        // The saved state undoes the move and rotation afterwards, so a caller such as the Back
        // button can go on to draw upright text.
        p.save();
        p.translate(inner.center());
        // Y grows downwards, so positive angles turn clockwise: the shape points right at 0 and
        // down at 90.
        p.rotate(degrees);
        // Head and shaft, so diagonal arrows read as arrows.
        QPolygonF shape;
        shape << QPointF(r, 0) << QPointF(0, -r * 0.78) << QPointF(0, -r * 0.3) << QPointF(-r, -r * 0.3)
              << QPointF(-r, r * 0.3) << QPointF(0, r * 0.3) << QPointF(0, r * 0.78);
        p.setPen(Qt::NoPen);
        p.setBrush(fg);
        p.drawPolygon(shape);
        p.restore();
    };
}

// A small picture of a live-view layout: its tiles in the glyph box.
Content layoutGlyph(const ViewLayout& layout) {
    // The layout is captured by reference and must outlive the returned callback. Each call site
    // has to pass a layout that stays in place until the button is drawn.
    return [&layout](QPainter& p, const QRectF& inner, const QColor& fg) {
        const Rect area = opViewArea();
        // One scale serves both directions, the smaller of the two, so the glyph keeps the
        // proportions of the live-view area and is centred in what is left.
        const qreal scale =
            std::min((inner.width() - 2) / area.width(), (inner.height() - 2) / area.height());
        const qreal w = area.width() * scale, h = area.height() * scale;
        const QPointF origin(inner.center().x() - w / 2, inner.center().y() - h / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(fg);
        for (const auto& s : layout.tiles) {
            QRectF t(origin.x() + s.left * scale, origin.y() + s.top * scale, s.width() * scale,
                     s.height() * scale);
            // Shrinking each tile by 0.6 on every side leaves a gap of about 1.2 pixels between
            // neighbours; without it adjoining tiles would merge into one block.
            p.drawRect(t.adjusted(0.6, 0.6, -0.6, -0.6));
        }
    };
}

Content microphone(const QString& caption) {
    return [caption](QPainter& p, const QRectF& inner, const QColor& fg) {
        // The upper 68 percent holds the microphone and the rest the caption, so both scale with
        // the button.
        const QRectF top(inner.left(), inner.top(), inner.width(), inner.height() * 0.68);
        const qreal w = top.width() * 0.22, h = top.height() * 0.58;
        const QRectF capsule(top.center().x() - w / 2, top.top() + top.height() * 0.08, w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(fg);
        p.drawRoundedRect(capsule, w / 2, w / 2);
        QPen pen(fg, 2);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF cup(capsule.left() - w * 0.45, capsule.top() + h * 0.35, w * 1.9, h * 0.95);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right. Starting
        // at 180 and running 180 draws the lower half, the cup under the capsule.
        p.drawArc(cup, 180 * 16, 180 * 16);
        const qreal baseY = cup.bottom() + 1;
        p.drawLine(QPointF(capsule.center().x(), cup.center().y() + cup.height() / 2),
                   QPointF(capsule.center().x(), baseY + 3));
        p.drawLine(QPointF(capsule.center().x() - w * 0.6, baseY + 3),
                   QPointF(capsule.center().x() + w * 0.6, baseY + 3));
        drawText(p, QRectF(inner.left(), top.bottom(), inner.width(), inner.height() - top.height()), caption,
                 fg, 11);
    };
}

Content cameraGlyph(const QString& number) {
    return [number](QPainter& p, const QRectF& inner, const QColor& fg) {
        const QRectF g(inner.left(), inner.top(), inner.width(), inner.height() * 0.45);
        const qreal bw = g.width() * 0.5, bh = g.height() * 0.75;
        // The body starts 0.62 of its width left of the centre, which makes room for the lens,
        // another 0.35 of that width, on its right.
        const QRectF body(g.center().x() - bw * 0.62, g.center().y() - bh / 2, bw, bh);
        p.setPen(Qt::NoPen);
        p.setBrush(fg);
        p.drawRoundedRect(body, 2, 2);
        QPolygonF lens;
        lens << QPointF(body.right(), body.center().y() - bh * 0.15)
             << QPointF(body.right() + bw * 0.35, body.top())
             << QPointF(body.right() + bw * 0.35, body.bottom())
             << QPointF(body.right(), body.center().y() + bh * 0.15);
        p.drawPolygon(lens);
        drawText(p, QRectF(inner.left(), g.bottom(), inner.width(), inner.height() - g.height()), number, fg,
                 16);
    };
}

Content crossOver(Content inner, const QColor& colour) {
    // The wrapped content is copied into the callback and drawn first, so the cross lies on top of
    // it. An empty one is allowed and leaves only the cross.
    return [inner, colour](QPainter& p, const QRectF& box, const QColor& fg) {
        if (inner) inner(p, box, fg);
        p.setPen(QPen(colour, 2.5));
        p.drawLine(box.topLeft() + QPointF(2, 2), box.bottomRight() - QPointF(2, 2));
        p.drawLine(box.topRight() + QPointF(-2, 2), box.bottomLeft() + QPointF(2, -2));
    };
}

QSize sizeOf(const Rect& r) { return QSize(r.width(), r.height()); }

// Holds the state of one skin while it is drawn: the palette, fixed at construction, and the map
// that each group fills through put. The groups read only the palette and the layout, never each
// other's pictures, so their order does not matter.
class SkinBuilder {
public:
    explicit SkinBuilder(SkinLine line) : pal_(paletteFor(line)) {}

    std::map<std::string, QImage> build() {
        panelButtons();
        viewButtons();
        padButtons();
        indicators();
        ptzPad();
        backgrounds();
        emap();
        schedulesAndMaps();
        // Moving the map out hands over the images without copying and leaves the builder used up,
        // so a builder serves one build call.
        return std::move(out_);
    }

private:
    // A second picture under the same name silently replaces the first. Names are case-sensitive,
    // so PTZ_Up from the panel and a name ending in _UP are different entries.
    void put(const std::string& name, QImage img) { out_[name] = std::move(img); }

    // The four looks of a button under the given suffixes (normal, pressed,
    // hover, disabled); an empty suffix is not drawn.
    void button4(const std::string& stem, const std::array<const char*, 4>& suffixes, QSize size, Shape shape,
                 const Content& content) {
        // This order must match the order of the suffixes, because both are read with the same
        // index.
        const State states[] = {State::Normal, State::Pressed, State::Hover, State::Disabled};
        for (int i = 0; i < 4; ++i)
            if (suffixes[i][0])
                put(stem + suffixes[i], makeButton(size, shape, lookFor(states[i], pal_), content));
    }

    // The stem names the picture, the key finds its rectangle and the text is what the user sees.
    // They can differ: EMAP takes the rectangle "mask" and shows "E-Map".
    void panelButtons() {
        const struct {
            const char* stem;
            const char* key;
            const char* text;
            bool upper;
        } rows[] = {
            {"Monitor", "monitor", "Monitor", false},
            {"NetWork", "network", "Network", false},
            {"Super", "super", "Setup", false},
            {"Playbook", "playbook", "Log", false},
            {"PTZ", "ptz", "PTZ", false},
            {"EMAP", "mask", "E-Map", false},
            {"FULLSCREEN", "fullscreen", "Full Screen", true},
            {"AUTOSCAN", "autoscan", "Auto Scan", true},
        };
        for (const auto& r : rows) {
            // The upper flag picks the spelling of the suffixes, giving Monitor_Up but
            // FULLSCREEN_UP. Since map keys are case-sensitive, a new row needs the right flag.
            const std::array<const char*, 4> sfx =
                r.upper ? std::array<const char*, 4>{"_UP", "_DW", "_ON", "_UN"}
                        : std::array<const char*, 4>{"_Up", "_Dw", "_On", "_Un"};
            button4(r.stem, sfx, sizeOf(panelRect(r.key)), Shape::Round, label(r.text, 13));
        }
        // Exit has no disabled look of its own (its hover look serves).
        button4("EXIT", {"_UP", "_DW", "_ON", ""}, sizeOf(panelRect("close")), Shape::Round,
                label("Exit", 13));
    }

    // Each row joins a picture name, the rectangle that gives its size and the layout drawn on it.
    // VIEW2 borrows the rectangle of view41.
    void viewButtons() {
        const struct {
            const char* stem;
            const char* key;
            const char* section;
        } rows[] = {
            {"VIEW1", "view1", "ViewOne"},   {"VIEW4", "view4", "ViewQua"},
            {"VIEW9", "view9", "ViewNin"},   {"VIEW12", "view12", "View12"},
            {"VIEW16", "view16", "ViewHex"}, {"VIEW41", "view41", "ViewQua1"},
            {"VIEW2", "view41", "ViewTwo"},  {"VIEW6", "view6", "ViewSix"},
            {"VIEW8", "view8", "ViewOct"},   {"VIEW10", "view10", "ViewTen"},
            {"VIEW13", "view13", "View13"},
        };
        // The result of viewLayout is dereferenced without a check, so each section in the table
        // must name an existing layout.
        for (const auto& r : rows)
            button4(r.stem, {"_Up", "_Dw", "_On", "_Un"}, sizeOf(panelRect(r.key)), Shape::Round,
                    layoutGlyph(*viewLayout(r.section)));
    }

    void padButtons() {
        // Camera pad (also the e-map window's map buttons) and PTZ presets:
        // A..P stand for cameras or presets 1..16.
        for (int i = 0; i < 16; ++i) {
            // Index 0 gives the names A_UP and A_PTZ_UP with the number 1 on the button; index 15
            // gives the letter P and the number 16. The rectangles count from 0, the labels from
            // 1.
            const std::string letter(1, char('A' + i));
            const QString number = QString::number(i + 1);
            button4(letter, {"_UP", "_DW", "_ON", "_UN"}, sizeOf(cameraPadRect(i)), Shape::Round,
                    label(number, 15));
            button4(letter + "_PTZ", {"_UP", "_DW", "_ON", "_UN"}, sizeOf(panelRect("p" + std::to_string(i))),
                    Shape::Round, label(number, 11));
        }
    }

    // A status element: off, active in its colour, hover.
    void statusLamp(const std::string& stem, const char* key, const QString& text, const QColor& on) {
        const QSize size = sizeOf(panelRect(key));
        put(stem + "_UP", makeButton(size, Shape::Round, {kFaceBorder, kFace, kTextDim}, label(text, 12)));
        put(stem + "_AC",
            makeButton(size, Shape::Round, {on.lighter(130), on, QColor(255, 255, 255)}, label(text, 12)));
        put(stem + "_ON", makeButton(size, Shape::Round, lookFor(State::Hover, pal_), label(text, 12)));
    }

    // A grid cell: the left part stays transparent (the background's number
    // shows there), the lamp fills the rest.
    void cellLamp(const std::string& stem, const char* key, int labelWidth, const QColor& on) {
        const QSize size = sizeOf(panelRect(key));
        // Only this box is drawn as a shape. The mask keeps the strip to its left black, so with a
        // labelWidth of 18 the first 18 columns are transparent while the picture still has the
        // full cell size.
        const QRectF lamp(labelWidth, 0, size.width() - labelWidth, size.height());
        put(stem + "_UP",
            makeButton(size, Shape::Round, {kFaceBorder, QColor(64, 70, 82), kText}, nullptr, lamp));
        put(stem + "_AC", makeButton(size, Shape::Round, {on.lighter(140), on, kText}, nullptr, lamp));
        // The unavailable state carries a short dash through the middle as well as a darker face,
        // so it can be told from a lamp that is merely off.
        put(stem + "_UN", makeButton(
                              size, Shape::Round, {kBorderDisabled, QColor(40, 43, 49), kText},
                              [](QPainter& p, const QRectF& r, const QColor&) {
                                  p.setPen(QPen(QColor(84, 88, 96), 1));
                                  p.drawLine(QPointF(r.left() + 2, r.center().y()),
                                             QPointF(r.right() - 2, r.center().y()));
                              },
                              lamp));
    }

    // Pictures ending in _AC show the active state; it gets its own colours here rather than the
    // pressed look, which would bring in the skin's accent.
    void indicators() {
        statusLamp("NETWORSTATUS", "netstatus", "NETWORK", QColor(32, 170, 92));
        statusLamp("ALARMSTATUS", "alarmstatus", "ALARM", kRed);
        cellLamp("RELAYSTATUS", "relay", 18, kAmber);
        cellLamp("SENSORSTATUS", "sensor", 18, kRed);
        // Voice level bar cells.
        const QSize cell = sizeOf(panelRect("voice"));
        put("VOICEDBAR_UP",
            makeButton(cell, Shape::Square, {QColor(28, 64, 42), QColor(34, 84, 52), kText}, nullptr));
        put("VOICEDBAR_AC", makeButton(cell, Shape::Square, {QColor(120, 230, 160), kGreen, kText}, nullptr));
        put("VOICEDBAR_UN",
            makeButton(cell, Shape::Square, {kBorderDisabled, kFaceDisabled, kText}, nullptr));
        // Audio record button: normal, recording, hover, disabled.
        const QSize horn = sizeOf(panelRect("horn"));
        put("VOICEDHORN_UP", makeButton(horn, Shape::Round, lookFor(State::Normal, pal_), microphone("REC")));
        put("VOICEDHORN_AC", makeButton(horn, Shape::Round, {kRed.lighter(130), kRed, QColor(255, 255, 255)},
                                        microphone("REC")));
        put("VOICEDHORN_ON", makeButton(horn, Shape::Round, lookFor(State::Hover, pal_), microphone("REC")));
        put("VOICEDHORN_UN",
            makeButton(horn, Shape::Round, lookFor(State::Disabled, pal_), microphone("REC")));
    }

    // Speed and group buttons are numbered 1 to 4 in picture name, rectangle key and label alike,
    // so one counter builds all three.
    void ptzPad() {
        const std::array<const char*, 4> sfx{"_UP", "_DW", "_ON", "_UN"};
        for (int k = 1; k <= 4; ++k) {
            button4("PTZ_SPEED" + std::to_string(k), sfx, sizeOf(panelRect("speed" + std::to_string(k))),
                    Shape::Round, label(QStringLiteral("Speed %1").arg(k), 11));
            button4("PTZ_GROUP" + std::to_string(k), sfx, sizeOf(panelRect("group" + std::to_string(k))),
                    Shape::Round, label(QStringLiteral("Group %1").arg(k), 11));
        }
        // Angles follow arrow's convention: up is -90 and lower left is 135. The picture for up is
        // PTZ_UP plus a suffix, so its normal state is called PTZ_UP_UP.
        const struct {
            const char* stem;
            const char* key;
            qreal degrees;
        } dirs[] = {
            {"PTZ_UP", "up", -90},       {"PTZ_DOWN", "down", 90},   {"PTZ_LEFT", "left", 180},
            {"PTZ_RIGHT", "right", 0},   {"PTZ_LUP", "lup", -135},   {"PTZ_RUP", "rup", -45},
            {"PTZ_LDOWN", "ldown", 135}, {"PTZ_RDOWN", "rdown", 45},
        };
        for (const auto& d : dirs)
            button4(d.stem, sfx, sizeOf(panelRect(d.key)), Shape::Circle, arrow(d.degrees));
        button4("PTZ_AUTOPAN", sfx, sizeOf(panelRect("autopan")), Shape::Circle, label("AUTO", 11));
        const struct {
            const char* stem;
            const char* key;
            const char* text;
        } lens[] = {
            {"PTZ_ZOOMIN", "zoomin", "Zoom In"},
            {"PTZ_ZOOMOUT", "zoomout", "Zoom Out"},
            {"PTZ_FOCUSIN", "focusin", "Focus In"},
            {"PTZ_FOCUSOUT", "focusout", "Focus Out"},
        };
        for (const auto& l : lens)
            button4(l.stem, sfx, sizeOf(panelRect(l.key)), Shape::Round, label(l.text, 12));
    }

    // Cuts a separate picture out of a full-screen canvas and lifts black in the copy only; the
    // canvas stays unchanged for further cuts.
    QImage crop(const QImage& canvas, const Rect& r) {
        QImage img = canvas.copy(r.left, r.top, r.width(), r.height());
        liftBlack(img);
        return img;
    }

    // The rim lies 2 pixels outside the rectangle, so the filled part keeps exactly the layout's
    // size. Neighbouring wells need that much room between them.
    static void well(QPainter& p, const Rect& r, const QColor& fill) {
        p.setPen(Qt::NoPen);
        p.setBrush(kEdge);
        p.drawRect(QRect(r.left - 2, r.top - 2, r.width() + 4, r.height() + 4));
        p.setBrush(fill);
        p.drawRect(QRect(r.left, r.top, r.width(), r.height()));
    }

    static void card(QPainter& p, const Rect& r, int grow) {
        p.setPen(QPen(kEdge, 1));
        p.setBrush(kPanelLight);
        // The half-pixel shift puts the 1-pixel pen on whole pixels. With grow 0 and a width of
        // 100 the path runs from 0.5 to 99.5, so the outline covers exactly 0 to 100; grow widens
        // it on all sides.
        p.drawRoundedRect(QRectF(r.left - grow + 0.5, r.top - grow + 0.5, r.width() + 2 * grow - 1,
                                 r.height() + 2 * grow - 1),
                          6, 6);
    }

    void caption(QPainter& p, const QRectF& box, const QString& text,
                 int flags = Qt::AlignLeft | Qt::AlignVCenter) {
        drawText(p, box, text, kTextDim, 10, flags);
    }

    // The whole screen is painted once and then cut into its panel areas, so rules, cards and
    // captions that cross a boundary meet when the panels lie side by side.
    void backgrounds() {
        QImage canvas(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
        canvas.fill(kPanel);
        {
            // The painter lives in its own block so that it is finished before the canvas is
            // cropped below.
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            const Rect view = opViewArea();
            p.fillRect(QRect(view.left, view.top, view.width(), view.height()), kEdge);
            // An accent rule along the edge of the right column.
            p.fillRect(QRect(768, 0, 2, kScreenHeight), pal_.accentDark);
            for (const char* k : {"clock", "date", "status", "message"}) well(p, panelRect(k), kWell);
            card(p, panelRect("campad"), 4);
            card(p, panelRect("ptzarea"), 0);
            caption(p, QRectF(604, 576, 60, 15), "RELAYS");
            caption(p, QRectF(660, 576, 100, 15), "SENSORS");
            const Rect voice = panelRect("voicearea");
            caption(p, QRectF(voice.left, voice.top - 18, 200, 15), "VOICE LEVEL");
            // Numbers beside the relay and sensor lamps (the cells leave
            // their left part transparent).
            const Rect relay = panelRect("relay");
            // The step of cell height plus 3 has to match the spacing of the lamps in the window,
            // and the 16-pixel number must fit in the 18 columns that cellLamp leaves clear.
            for (int i = 0; i < 12; ++i)
                drawText(p,
                         QRectF(relay.left, relay.top + i * (relay.height() + 3) - 1, 16, relay.height() + 2),
                         QString::number(i + 1), kTextDim, 9, Qt::AlignRight | Qt::AlignVCenter);
            const Rect sensor = panelRect("sensor");
            // Sensors fill two columns row by row: for i = 5 the column is 1 and the row 2, so the
            // number 6 lands in the right column of the third row.
            for (int i = 0; i < 16; ++i)
                drawText(p,
                         QRectF(sensor.left + (i % 2) * (sensor.width() + 5),
                                sensor.top + (i / 2) * (sensor.height() + 3), 16, sensor.height()),
                         QString::number(i + 1), kTextDim, 9, Qt::AlignRight | Qt::AlignVCenter);
        }
        for (int n = 0; n < 4; ++n)
            put("PAN_BKGND_" + std::to_string(n), crop(canvas, panelRect("conpanarea" + std::to_string(n))));

        put("LOGO", logo(sizeOf(panelRect("logo")), true));
        put("OEMLOGO", logo(sizeOf(panelRect("logo")), false));
        put("PTZ_BACKGR", ptzBackground(sizeOf(panelRect("ptzarea"))));
        // The camera page's pad: the 16 pad buttons placed with "lup" 31
        // pixels inside the frame.
        const Rect lup = panelRect("lup");
        // Finds the far corner over all the pad's buttons, so the frame grows with them when the
        // layout plan changes.
        int right = 0, bottom = 0;
        for (const char* k : {"speed1", "speed2", "speed3", "speed4", "up", "down", "left", "right", "lup",
                              "rup", "ldown", "rdown", "focusin", "focusout", "zoomin", "zoomout"}) {
            right = std::max(right, panelRect(k).right);
            bottom = std::max(bottom, panelRect(k).bottom);
        }
        // The width is the span from the left of "lup" to the rightmost button, plus 31 in front
        // and 8 behind: a span of 200 gives 239. The height works the same way.
        put("PTZ_CAMSETBACKGR", ptzBackground(QSize(right - lup.left + 31 + 8, bottom - lup.top + 31 + 8)));
        put("ALARM_STATES", alarmStates());
        put("SETUP_TREE", setupTreeImages());
        put("TEST_LAMPS", testLamps());
    }

    // The setup tree's image list: 33 images of 20 x 20 on magenta (the
    // key colour), one per category and record state. A coloured tile
    // with a letter; disabled states are grey and struck through.
    QImage setupTreeImages() {
        struct Icon {
            const char* letter;
            QColor colour;
            bool off;
        };
        const QColor sys(70, 110, 170), cam(40, 140, 90), audio(150, 90, 170), rec(200, 60, 50), io(210, 150, 30),
            alarm(220, 70, 40), net(40, 130, 180), sched(120, 120, 60), backup(90, 90, 140), map(60, 150, 150),
            user(160, 100, 60), grey(120, 120, 120);
        // The position in this table is the image index in the strip, so entries must not be
        // reordered or removed, and unused positions keep a grey question mark.
        const Icon icons[33] = {
            {"S", sys, false},   {"C", cam, false},    {"A", audio, false},  {"M", rec, false},
            {"I", io, false},    {"O", io, false},     {"?", grey, false},   {"!", alarm, false},
            {"V", sys, false},   {"N", net, false},    {"T", sched, false},  {"B", backup, false},
            {"E", map, false},   {"U", user, false},   {"H", cam, true},     {"C", grey, true},
            {"R", grey, true},   {"F", rec, false},    {"!", grey, true},    {"?", grey, false},
            {"?", grey, false},  {"?", grey, false},   {"?", grey, false},   {"A", grey, true},
            {"?", grey, false},  {"?", grey, false},   {"?", grey, false},   {"?", grey, false},
            {"B", backup, false}, {"T", backup, false}, {"?", grey, false}, {"I", grey, true},
            {"O", grey, true}};
        QImage img(20 * 33, 20, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 33; ++i) {
            // Each tile covers pixels 1 to 18 of its 20-pixel cell, border included, so the key
            // colour surrounds it and neighbouring tiles never touch.
            const QRectF tile(i * 20 + 1.5, 1.5, 17, 17);
            p.setPen(QPen(icons[i].colour.darker(160), 1));
            p.setBrush(icons[i].colour);
            p.drawRoundedRect(tile, 4, 4);
            drawText(p, tile, QString::fromLatin1(icons[i].letter), QColor(255, 255, 255), 12);
            if (icons[i].off) {
                p.setPen(QPen(QColor(200, 30, 30), 2));
                p.drawLine(tile.topRight() + QPointF(-2, 2), tile.bottomLeft() + QPointF(2, -2));
            }
        }
        return img;
    }

    // The recording page's motion test lamp: triggered, armed, idle (16 x 16
    // each on magenta).
    QImage testLamps() {
        QImage img(48, 16, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor lamps[3] = {QColor(235, 40, 30), QColor(40, 190, 70), QColor(130, 130, 130)};
        // The index decides both the colour and the cell, so reordering the colours would change
        // what each image means.
        for (int i = 0; i < 3; ++i) {
            p.setPen(QPen(QColor(30, 30, 30), 1));
            p.setBrush(lamps[i]);
            p.drawEllipse(QRectF(i * 16 + 1.5, 1.5, 13, 13));
        }
        return img;
    }

    // Three 16 x 16 state images side by side on magenta (the transparent
    // colour of list images): idle, active, video loss.
    QImage alarmStates() {
        QImage img(48, 16, QImage::Format_RGB32);
        img.fill(QColor(255, 0, 255));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(40, 40, 40), 1));
        p.setBrush(QColor(150, 160, 150));
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
        p.setBrush(QColor(230, 40, 30));
        // The second image starts at x = 16, so its circle sits at 18.5. The triangle of the
        // third, centred on 40, spans 33.5 to 46.5 and stays inside 32 to 48.
        p.drawEllipse(QRectF(18.5, 2.5, 11, 11));
        p.setBrush(QColor(250, 210, 40));
        p.drawPolygon(QPolygonF({QPointF(40, 1.5), QPointF(46.5, 14.5), QPointF(33.5, 14.5)}));
        p.setPen(QPen(QColor(20, 20, 20), 2));
        p.drawLine(QPointF(40, 6), QPointF(40, 10.5));
        p.drawPoint(QPointF(40, 12.8));
        return img;
    }

    QImage ptzBackground(QSize size) {
        QImage img(size, QImage::Format_RGB32);
        // The panel colour is laid down first because the card's rounded corners leave the corners
        // of the picture uncovered.
        img.fill(kPanel);
        QPainter p(&img);
        card(p, Rect{0, 0, size.width(), size.height()}, 0);
        p.end();
        liftBlack(img);
        return img;
    }

    QImage logo(QSize size, bool ours) {
        QImage img(size, QImage::Format_RGB32);
        img.fill(kPanel);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        if (ours) {
            // The mark is a square with a 4-pixel margin, sized from the height alone. The text
            // starts 10 pixels to its right and takes what width is left, so a narrow logo shrinks
            // the text and not the mark.
            const qreal m = size.height() - 8;
            const QRectF mark(4, 4, m, m);
            p.setPen(Qt::NoPen);
            p.setBrush(pal_.accent);
            p.drawRoundedRect(mark, 8, 8);
            // A stylised bird's eye: the product's mark.
            p.setBrush(QColor(255, 255, 255));
            p.drawEllipse(mark.center(), m * 0.28, m * 0.28);
            p.setBrush(pal_.accentDark);
            p.drawEllipse(mark.center(), m * 0.13, m * 0.13);
            const QRectF text(mark.right() + 10, 2, size.width() - mark.right() - 12, size.height() * 0.62);
            drawText(p, text, "Kestra", kText, 26, Qt::AlignLeft | Qt::AlignVCenter);
            drawText(p, QRectF(text.left(), text.bottom(), text.width(), size.height() - text.bottom() - 2),
                     "DIGITAL VIDEO RECORDER", kTextDim, 9, Qt::AlignLeft | Qt::AlignVCenter);
        } else {
            // The neutral variant carries no mark and no product name, only a general caption
            // fitted to the whole picture.
            drawText(p, QRectF(4, 4, size.width() - 8, size.height() - 8), "VIDEO SURVEILLANCE", kText, 18);
        }
        p.end();
        liftBlack(img);
        return img;
    }

    // Backgrounds are made like the main panel's, by painting one full canvas and cutting it. The
    // menu, the Back button and the map icons are separate pictures.
    void emap() {
        QImage canvas(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
        canvas.fill(kPanel);
        {
            QPainter p(&canvas);
            p.setRenderHint(QPainter::TextAntialiasing);
            p.fillRect(QRect(0, 54, kScreenWidth, 2), pal_.accentDark);
            // The map title is drawn in black: give it a light strip.
            well(p, emapRect("message"), QColor(214, 218, 224));
            well(p, emapRect("mapview"), QColor(34, 37, 43));
            well(p, emapRect("videoview"), QColor(34, 37, 43));
            const Rect first = emapRect("v0");
            caption(p, QRectF(first.left, first.top - 18, 200, 15), "MAPS");
        }
        for (int n = 0; n < 4; ++n)
            put("MAP_BKGND_" + std::to_string(n), crop(canvas, emapRect("maparea" + std::to_string(n))));

        // The menu has an image of its own, so window coordinates such as those of "info" must
        // have the menu's left and top taken off before drawing.
        const Rect menu = emapRect("menu");
        QImage m(sizeOf(menu), QImage::Format_RGB32);
        m.fill(kPanel);
        {
            QPainter p(&m);
            p.setRenderHint(QPainter::TextAntialiasing);
            card(p, Rect{0, 0, menu.width(), menu.height()}, 0);
            const Rect info = emapRect("info");
            p.fillRect(QRect(info.left - menu.left - 4, info.top - menu.top - 2, info.width() + 8,
                             info.height() + 4),
                       QColor(30, 33, 39));
            // The heading takes the space above the event text; its height comes from the gap
            // between the two rectangles, less 8 pixels of margin.
            drawText(p, QRectF(12, 4, 200, info.top - menu.top - 8), "EVENTS", kTextDim, 12,
                     Qt::AlignLeft | Qt::AlignVCenter);
        }
        liftBlack(m);
        put("MAP_MENU", m);

        button4("MAP_BACK", {"_UP", "_DW", "_ON", "_UN"}, sizeOf(emapRect("back")), Shape::Round,
                [](QPainter& p, const QRectF& inner, const QColor& fg) {
                    // The arrow gets a square box as wide as the button's inner height, and the
                    // text starts where that box ends, so they cannot overlap.
                    const QRectF glyph(inner.left() + 8, inner.top(), inner.height(), inner.height());
                    arrow(180)(p, glyph, fg);
                    drawText(
                        p,
                        QRectF(glyph.right(), inner.top(), inner.right() - glyph.right() - 8, inner.height()),
                        "Back", fg, 18);
                });

        const Look normal = lookFor(State::Normal, pal_);
        const Look disabled = lookFor(State::Disabled, pal_);
        const Look lossLook{QColor(150, 150, 150), QColor(90, 90, 90), QColor(230, 230, 230)};
        // The e-map icons are drawn anew at double size rather than enlarged from the small ones,
        // so their text and edges stay sharp.
        auto twice = [](QSize s) { return QSize(s.width() * 2, s.height() * 2); };
        // Makes the pictures of one kind of device, numbered from 1: for the first camera
        // MAP_CAM1_UP and _UN small, then _N, _M and _L at twice the size. The suffix of the
        // triggered picture depends on the kind, and the one for video loss exists for cameras
        // only.
        auto icons = [&](const char* stem, const char* key, int count, Shape shape, const char* onSuffix,
                         const QColor& on, bool camera) {
            for (int i = 1; i <= count; ++i) {
                const std::string base = std::string(stem) + std::to_string(i);
                const QString number = QString::number(i);
                const QSize small = sizeOf(emapRect(key + std::to_string(i)));
                // Setup page palette: normal and disabled.
                put(base + "_UP", makeButton(small, shape, normal, label(number, 11)));
                put(base + "_UN", makeButton(small, shape, disabled, label(number, 11)));
                // E-map window, twice the size: normal and triggered.
                const Content big = camera ? cameraGlyph(number) : label(number, 18);
                put(base + "_N", makeButton(twice(small), shape, normal, big));
                put(base + onSuffix,
                    makeButton(twice(small), shape, {on.lighter(140), on, QColor(255, 255, 255)}, big));
                // The crossed-out picture wraps the same glyph as the normal one, so the camera
                // number stays readable under the red lines.
                if (camera) put(base + "_L", makeButton(twice(small), shape, lossLook, crossOver(big, kRed)));
            }
        };
        icons("MAP_CAM", "c", 16, Shape::Round, "_M", QColor(236, 112, 32), true);
        icons("MAP_SENSOR", "s", 16, Shape::Circle, "_T", kRed, false);
        icons("MAP_RELAY", "r", 12, Shape::Square, "_T", kAmber, false);
    }

    // Icon strips of the schedule page (magenta is the transparent colour of
    // list images), the e-map's no-video pictures and its two drag cursors.
    void schedulesAndMaps() {
        const QColor magenta(255, 0, 255);
        // Starts every strip as solid key colour, so whatever the later drawing leaves uncovered
        // stays transparent. Images sit side by side, and image n begins at n * size.
        auto strip = [&](int count, int size) {
            QImage img(count * size, size, QImage::Format_RGB32);
            img.fill(magenta);
            return img;
        };
        // Glyph of a task in a box: 0 record, 1 monitor, 2 network, 3 alarm.
        auto taskGlyph = [&](QPainter& p, const QRectF& b, int task, const QColor& fg) {
            // The line width follows the box but never drops below 1.5: a 16-pixel box gets 1.5, a
            // 26-pixel one about 2.2.
            p.setPen(QPen(fg, std::max(1.5, b.width() / 12)));
            p.setBrush(Qt::NoBrush);
            const QPointF c = b.center();
            const qreal r = b.width() * 0.34;
            switch (task) {
                case 0:
                    // The record glyph is a plain disc, so the outline pen set above is switched
                    // off for it.
                    p.setPen(Qt::NoPen);
                    p.setBrush(fg);
                    p.drawEllipse(c, r, r);
                    break;
                case 1:
                    p.drawEllipse(QRectF(c.x() - r, c.y() - r * 0.6, 2 * r, 1.2 * r));
                    p.setBrush(fg);
                    p.drawEllipse(c, r * 0.3, r * 0.3);
                    break;
                case 2:
                    p.drawEllipse(c, r, r);
                    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
                    p.drawEllipse(QRectF(c.x() - r * 0.45, c.y() - r, r * 0.9, 2 * r));
                    break;
                // Any number other than 0 to 2 is drawn as the alarm triangle, so a new task needs
                // a case of its own before this one.
                default:
                    p.setBrush(fg);
                    p.drawPolygon(QPolygonF({QPointF(c.x(), c.y() - r), QPointF(c.x() + r, c.y() + r * 0.8),
                                             QPointF(c.x() - r, c.y() + r * 0.8)}));
                    break;
            }
        };
        // Indexed by task number, in the same order as the glyph cases; the two must be changed
        // together.
        const QColor taskColours[] = {kRed, pal_.accent, QColor(40, 150, 220), kAmber};
        QImage icons = strip(16, 20);
        {
            QPainter p(&icons);
            p.setRenderHint(QPainter::Antialiasing);
            const int order[] = {0, 1, 2, 3};  // record, monitor, network, alarm
            for (int i = 0; i < 16; ++i) {
                // Icons come in pairs of enabled and disabled, four tasks to a set, and the second
                // set of eight is for dates. Icon 13 gives 13 % 8 = 5 and 5 / 2 = 2, the network
                // task; it is odd, so grey, and above 7, so it has the calendar corner.
                const int task = order[(i % 8) / 2];
                const bool disabled = i % 2 == 1;
                const QRectF b(i * 20 + 1, 1, 18, 18);
                taskGlyph(p, b.adjusted(1, 1, -1, -1), task, disabled ? QColor(150, 150, 150) : taskColours[task]);
                if (i >= 8) {  // by date: a small calendar corner
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(30, 30, 30));
                    p.drawRect(QRectF(b.right() - 8, b.bottom() - 8, 8, 8));
                    p.setBrush(QColor(255, 255, 255));
                    p.drawRect(QRectF(b.right() - 7, b.bottom() - 5, 6, 4));
                }
            }
        }
        put("SCHEDULE_ICONS", icons);

        // Image 0 is a list symbol, 1 monitor, 2 network, 3 to 18 the cameras 1 to 16 and 19 to 50
        // the alarms 1 to 32, which makes 51 images.
        QImage tabs = strip(51, 30);
        {
            QPainter p(&tabs);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            const QRectF first(2, 2, 26, 26);
            p.setPen(QPen(kText, 2));
            // These lines are drawn before the task glyphs because taskGlyph replaces the
            // painter's pen and brush.
            for (int l = 0; l < 4; ++l) p.drawLine(QPointF(6, 8 + l * 5), QPointF(24, 8 + l * 5));
            taskGlyph(p, first.translated(30, 0), 1, pal_.accent);
            taskGlyph(p, first.translated(60, 0), 2, taskColours[2]);
            for (int c = 1; c <= 16; ++c)
                makeNumbered(p, QRectF((2 + c) * 30 + 1, 1, 28, 28), QString::number(c), QColor(236, 112, 32));
            for (int a = 1; a <= 32; ++a)
                makeNumbered(p, QRectF((18 + a) * 30 + 1, 1, 28, 28), QString::number(a), kAmber);
        }
        put("SCHEDULE_TABS", tabs);

        QImage ruler(346, 16, QImage::Format_RGB32);
        ruler.fill(magenta);
        {
            QPainter p(&ruler);
            p.setRenderHint(QPainter::TextAntialiasing);
            // The scale starts 12 pixels in, so that the 20-pixel label box of hour 0 fits. An
            // hour is 334 / 24, about 13.9 pixels, which puts hour 6 at 95.5, truncated to 95.
            const double hour = (346.0 - 12) / 24.0;
            for (int h = 0; h <= 24; ++h) {
                const int x = int(12 + h * hour);
                p.setPen(QPen(kTextDim, 1));
                // Each sixth hour gets a longer tick, starting at row 8 instead of 11, and a
                // number above it; the hours between have no label.
                p.drawLine(x, h % 6 == 0 ? 8 : 11, x, 15);
                if (h % 6 == 0)
                    drawText(p, QRectF(x - 10, 0, 20, 9), QString::number(h), kText, 8);
            }
        }
        put("SCHEDULE_RULER", ruler);

        // The variant without the mark moves its text up by 40 pixels into the place where the
        // mark would be.
        for (bool oem : {false, true}) {
            QImage img(240, 180, QImage::Format_RGB32);
            img.fill(QColor(34, 37, 43));
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.setRenderHint(QPainter::TextAntialiasing);
            if (!oem) {
                p.setPen(Qt::NoPen);
                p.setBrush(pal_.accent);
                p.drawEllipse(QPointF(120, 70), 26, 26);
                p.setBrush(QColor(255, 255, 255));
                p.drawEllipse(QPointF(120, 70), 11, 11);
            }
            drawText(p, QRectF(10, oem ? 70 : 110, 220, 24), "NO VIDEO", QColor(200, 204, 210), 18);
            drawText(p, QRectF(10, oem ? 96 : 136, 220, 18), "click a camera on the map", kTextDim, 11);
            p.end();
            liftBlack(img);
            put(oem ? "MAP_NOVIDEO_OEM" : "MAP_NOVIDEO", img);
        }

        // Cursors: black is transparent; a white hand with a dark edge, the
        // dragging one closed with a small frame below it.
        for (bool drag : {false, true}) {
            QImage img(32, 32, QImage::Format_RGB32);
            img.fill(Qt::black);
            QPainter p(&img);
            // Smooth edges would blend into the black background and leave a dirty fringe, since
            // only exact black is transparent.
            p.setRenderHint(QPainter::Antialiasing, false);
            // The outline is dark but not pure black; with 0, 0, 0 it would vanish. For the same
            // reason the finished cursor must not go through liftBlack, which would turn its
            // background opaque.
            p.setPen(QPen(QColor(20, 20, 20), 1));
            p.setBrush(QColor(255, 255, 255));
            if (drag) {
                p.drawRoundedRect(QRectF(6, 6, 16, 14), 4, 4);
                p.setBrush(QColor(236, 112, 32));
                p.drawRect(QRectF(12, 22, 14, 8));
            } else {
                p.drawRect(QRectF(10, 2, 5, 12));
                p.drawRoundedRect(QRectF(6, 12, 18, 14), 4, 4);
            }
            p.end();
            put(drag ? "CURSOR_MAP_DRAG" : "CURSOR_MAP_HOVER", img);
        }
    }

    // The tile is inset by 1 and its text by 2, so numbers of two digits shrink through
    // fittingFont before they reach the border.
    void makeNumbered(QPainter& p, const QRectF& box, const QString& text, const QColor& colour) {
        p.setPen(QPen(colour.darker(140), 1));
        p.setBrush(colour);
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 5, 5);
        drawText(p, box.adjusted(2, 2, -2, -2), text, QColor(255, 255, 255), 14);
    }

    Palette pal_;
    std::map<std::string, QImage> out_;
};

// Needs a running QGuiApplication, because Qt's font database depends on it. The fixed files are
// tried first and an installed family of the same name last; on failure the family stays empty, so
// a later call tries again.
bool loadFont(std::string* error) {
    // Later calls stop here, so the font is registered with Qt only once per process.
    if (!g_fontFamily.isEmpty()) return true;
    // A fixed font file keeps the artwork the same on every machine.
    for (const char* file : {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                             "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        // A negative id means the file is missing or unreadable. The list of families is checked
        // too, because taking the first entry of an empty list is not allowed.
        if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty()) {
            g_fontFamily = QFontDatabase::applicationFontFamilies(id).first();
            return true;
        }
    }
    if (QFontDatabase::families().contains("DejaVu Sans")) {
        g_fontFamily = "DejaVu Sans";
        return true;
    }
    // The caller may pass null when it does not want the reason; the false return still reports
    // the failure.
    if (error) *error = "no DejaVu Sans font found (Debian package fonts-dejavu-core)";
    return false;
}

}  // namespace

// An empty map means that no font was found, and error then holds the reason. Each call uses a new
// builder, so pictures of one skin line never mix with those of another.
std::map<std::string, QImage> drawSkin(SkinLine line, std::string* error) {
    if (!loadFont(error)) return {};
    return SkinBuilder(line).build();
}

std::map<int, std::string> skinStrings() {
    // The camera pad's tooltip.
    return {{2031, "Camera Select"}};
}

// ---- Farlook ----
QString artworkFontFamily(std::string* error) { return loadFont(error) ? g_fontFamily : QString(); }
// ---- end of Farlook ----

}  // namespace skingen
