/*
 * Covers one screen with its frozen picture and lets the user drag out a region, take the whole
 * screen or cancel. The mouse handlers keep only _anchor, _cursor and _dragging; selection()
 * derives the rectangle from them, and painting follows from that. Positions are in the widget's
 * logical units, and to_physical turns them into pixels of the frozen image for the size label and
 * the magnifier. The overlay does not close itself: it emits a signal and leaves the rest to the
 * receiver.
 */
#include "ui/capture/capture_overlay.h"

#include <algorithm>
#include <cstdlib>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

const QColor DIM(0, 0, 0, 110);
const QColor ACCENT(0x2f, 0x80, 0xed);
const QColor HAIR(255, 255, 255, 150);
constexpr int MAGNIFIER_SIDE = 128;
constexpr int MAGNIFIED_PIXELS = 16;  // physical pixels across the magnifier
constexpr int CURSOR_GAP = 20;

// A rectangle of `size` placed beside `anchor`, flipped to the other side
// where it would leave `bounds`.
QRect beside(const QPoint& anchor, const QSize& size, const QRect& bounds) {
    QRect box(anchor + QPoint(CURSOR_GAP, CURSOR_GAP), size);
    // At x 1850 on a screen ending at 1919, a box 128 wide would reach 1997, so its right edge
    // moves to 1830, left of the cursor.
    if (box.right() > bounds.right()) box.moveRight(anchor.x() - CURSOR_GAP);
    if (box.bottom() > bounds.bottom()) box.moveBottom(anchor.y() - CURSOR_GAP);
    return box;
}

}  // namespace

CaptureOverlay::CaptureOverlay(FrozenScreen frozen, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool |
                          Qt::BypassWindowManagerHint),
      _frozen(std::move(frozen)) {
    setObjectName(QStringLiteral("CaptureOverlay"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_QuitOnClose, false);
    // paintEvent covers the whole widget with the picture, so Qt need not clear it first. That has
    // to stay true for any change there.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Crosshair and magnifier follow the cursor with no button held, which needs move events
    // without a press.
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    if (_frozen.screen) setScreen(_frozen.screen);
    setGeometry(_frozen.geometry);
}

QRect CaptureOverlay::selection() const {
    // Outside a drag the region is empty, which the painting code takes as the cue for the
    // crosshair.
    if (!_dragging) return {};
    // From the press to the release point: a drag of 200 pixels is 200 wide.
    const QPoint top_left(std::min(_anchor.x(), _cursor.x()), std::min(_anchor.y(), _cursor.y()));
    // Built from a size, because a QRect made from two corners includes both: 100 to 300 would
    // count 201. The intersection cuts off a drag that runs past the screen edge.
    const QSize size(std::abs(_cursor.x() - _anchor.x()), std::abs(_cursor.y() - _anchor.y()));
    return QRect(top_left, size).intersected(rect());
}

QString CaptureOverlay::size_text() const {
    const QRect region = selection();
    if (region.isEmpty()) return {};
    const QRect physical = to_physical(region, _frozen.scale, _frozen.image.size());
    return QStringLiteral("%1 × %2").arg(physical.width()).arg(physical.height());
}

void CaptureOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(rect(), _frozen.image);
    const QRect region = selection();
    QPainterPath dim;
    dim.addRect(rect());
    if (!region.isEmpty()) {
        QPainterPath hole;
        hole.addRect(region);
        // Cutting the region out of the dimming leaves the selection at full brightness.
        dim = dim.subtracted(hole);
    }
    painter.fillPath(dim, DIM);

    if (!region.isEmpty()) {
        painter.setPen(QPen(ACCENT, 2));
        // drawRect reaches one unit beyond the rectangle's width and height, hence the adjustment.
        painter.drawRect(region.adjusted(0, 0, -1, -1));
        const QString text = size_text();
        const QFontMetrics metrics(font());
        QRect label(0, 0, metrics.horizontalAdvance(text) + 12, metrics.height() + 6);
        label.moveBottomLeft(region.topLeft() - QPoint(0, 4));
        // A region starting at y 10 has no room above for a label 20 high, so the label moves
        // inside, to y 14.
        if (label.top() < 0) label.moveTopLeft(region.topLeft() + QPoint(4, 4));
        painter.fillRect(label, QColor(0, 0, 0, 190));
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignCenter, text);
    } else if (rect().contains(_cursor)) {
        painter.setPen(QPen(HAIR, 1, Qt::DashLine));
        painter.drawLine(0, _cursor.y(), width(), _cursor.y());
        painter.drawLine(_cursor.x(), 0, _cursor.x(), height());
    }
    if (rect().contains(_cursor)) _paint_magnifier(painter);
}

void CaptureOverlay::_paint_magnifier(QPainter& painter) const {
    const QRect box = beside(_cursor, QSize(MAGNIFIER_SIDE, MAGNIFIER_SIDE + 22), rect());
    const QRect lens(box.topLeft(), QSize(MAGNIFIER_SIDE, MAGNIFIER_SIDE));
    const QRect at = to_physical(QRect(_cursor, QSize(1, 1)), _frozen.scale, _frozen.image.size());
    // Sixteen pixels around the cursor's own: for pixel 100 the square spans 92 to 107, each drawn
    // 8 units wide.
    const QRect source(at.center() - QPoint(MAGNIFIED_PIXELS / 2, MAGNIFIED_PIXELS / 2),
                       QSize(MAGNIFIED_PIXELS, MAGNIFIED_PIXELS));
    // The fill backs the caption and also shows where the source square runs past the picture's
    // edge.
    painter.fillRect(box, QColor(0, 0, 0, 200));
    painter.save();
    // Smoothing would blur the enlarged pixels into each other; they should stay sharp blocks.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(lens, _frozen.image, source);
    painter.restore();
    painter.setPen(QPen(ACCENT, 1));
    painter.drawLine(lens.center().x(), lens.top(), lens.center().x(), lens.bottom());
    painter.drawLine(lens.left(), lens.center().y(), lens.right(), lens.center().y());
    painter.setPen(Qt::white);
    const QRect caption(box.left(), lens.bottom() + 1, box.width(), box.bottom() - lens.bottom());
    painter.drawText(caption, Qt::AlignCenter, QStringLiteral("%1, %2").arg(at.x()).arg(at.y()));
}

void CaptureOverlay::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit cancelled();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // Both points start together, so a press without movement selects nothing.
    _anchor = _cursor = event->position().toPoint();
    _dragging = true;
    update();
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent* event) {
    _cursor = event->position().toPoint();
    update();
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_dragging) return;
    _cursor = event->position().toPoint();
    // Read before _dragging is cleared, since selection() is empty from then on.
    const QRect region = selection();
    _dragging = false;
    update();
    // A smaller drag counts as a slip or a plain click: nothing is emitted and the user can try
    // again.
    if (region.width() >= MIN_DRAG && region.height() >= MIN_DRAG) emit chosen(region);
}

void CaptureOverlay::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The release that ends the double click then finds no drag and is ignored.
    _dragging = false;
    emit wholeScreen();
}

void CaptureOverlay::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
        emit cancelled();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        emit wholeScreen();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

}  // namespace ui
