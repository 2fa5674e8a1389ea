#pragma once
// The image adjustment panels' values (-100..100, 0 neutral) applied to
// the tiles as they are drawn: brightness, contrast, saturation, and gamma
// (the viewer) or hue (the remote client). All at 0 leave the pixels as
// they are; snapshots and prints take the decoded pictures, not the
// adjusted tiles.

#include <QImage>
#include <QRect>

#include <array>

struct ImageAdjustment {
    int brightness = 0;  // -100..100: adds up to half the range
    int contrast = 0;    // -100..100: 0 flat grey, 2x at 100, around mid-grey
    int saturation = 0;  // -100..100: grey at -100, twice the colour at 100
    int gamma = 0;       // -100..100: mid-tones darker below 0, lighter above
    int hue = 0;         // -100..100: colours turned by up to 180 degrees either way
    bool Neutral() const { return brightness == 0 && contrast == 0 && saturation == 0 && gamma == 0 && hue == 0; }
    friend bool operator==(const ImageAdjustment&, const ImageAdjustment&) = default;
};

// Adjusts the rectangle of a 32-bit picture in place (nothing when neutral).
void ApplyImageAdjustment(QImage& image, const QRect& area, const ImageAdjustment& a);
