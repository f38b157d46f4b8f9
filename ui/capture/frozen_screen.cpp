#include "ui/capture/frozen_screen.h"

#include <cmath>

#include <QGuiApplication>
#include <QPixmap>

namespace ui {

std::vector<FrozenScreen> freeze_screens() {
    std::vector<FrozenScreen> out;
    for (QScreen* screen : QGuiApplication::screens()) {
        FrozenScreen frozen;
        frozen.screen = screen;
        frozen.geometry = screen->geometry();
        // Window 0 is the whole screen; the pixmap comes at device pixels.
        const QPixmap picture = screen->grabWindow(0);
        frozen.image = picture.toImage().convertToFormat(QImage::Format_RGB32);
        frozen.image.setDevicePixelRatio(1.0);
        frozen.scale = picture_scale(picture.devicePixelRatio(), frozen.geometry.size(), frozen.image.size());
        out.push_back(std::move(frozen));
    }
    return out;
}

double picture_scale(double device_pixel_ratio, const QSize& logical_size, const QSize& physical_size) {
    if (logical_size.isEmpty() || physical_size.isEmpty()) return 1.0;
    if (device_pixel_ratio > 0 && std::abs(physical_size.width() / device_pixel_ratio - logical_size.width()) <= 1.0 &&
        std::abs(physical_size.height() / device_pixel_ratio - logical_size.height()) <= 1.0)
        return device_pixel_ratio;
    return double(physical_size.width()) / logical_size.width();
}

QRect to_physical(const QRect& logical, double scale, const QSize& physical_size) {
    if (physical_size.isEmpty() || scale <= 0) return {};
    const double sx = scale;
    const double sy = scale;
    const int left = int(std::floor(logical.left() * sx + 1e-9));
    const int top = int(std::floor(logical.top() * sy + 1e-9));
    const int right = int(std::ceil((logical.left() + logical.width()) * sx - 1e-9));
    const int bottom = int(std::ceil((logical.top() + logical.height()) * sy - 1e-9));
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)).intersected(QRect(QPoint(0, 0), physical_size));
}

QImage crop_region(const FrozenScreen& frozen, const QRect& logical) {
    if (frozen.image.isNull()) return {};
    const QRect physical = to_physical(logical, frozen.scale, frozen.image.size());
    if (physical.isEmpty()) return {};
    return frozen.image.copy(physical);
}

}  // namespace ui
