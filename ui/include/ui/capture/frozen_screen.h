// Screens frozen for a capture: each screen's picture at its own physical
// pixels, and the mapping from the overlay's logical coordinates to them.
#pragma once

#include <vector>

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QSize>

namespace ui {

struct FrozenScreen {
    QPointer<QScreen> screen;
    QRect geometry;      // the screen's logical geometry when it was grabbed
    QImage image;        // its picture in physical pixels
    double scale = 1.0;  // physical pixels per logical pixel
};

// The scale of a screen's picture: the toolkit's device pixel ratio when it
// fits the sizes (the logical size is the physical one divided by it and
// rounded, so the sizes alone are inexact: 640 pixels at 150 % are 427
// logical ones), else the ratio of the sizes.
double picture_scale(double device_pixel_ratio, const QSize& logical_size, const QSize& physical_size);

// Every screen's picture, taken now, in the order the toolkit lists them.
// A screen that cannot be grabbed has a null image.
std::vector<FrozenScreen> freeze_screens();

// A rectangle in a screen's logical coordinates (relative to its top left)
// as the physical pixels of its picture: each edge scaled (so a 150 % screen
// maps 100 logical pixels to 150), rounded outward, and clipped to the
// picture.
QRect to_physical(const QRect& logical, double scale, const QSize& physical_size);

// The pixels of `logical` (relative to the screen's top left) on a frozen
// screen; null when the rectangle misses the picture.
QImage crop_region(const FrozenScreen& frozen, const QRect& logical);

}  // namespace ui
