// The frozen picture of one screen, shown over it while the user drags the
// region to recognise: the rest of the screen dimmed, a cross-hair through
// the cursor, the region's size in physical pixels and a magnifier of the
// pixels around the cursor. Left drag chooses a region; a double click or
// Enter takes the whole screen; Esc or a right click cancels.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

#include "ui/capture/frozen_screen.h"

namespace ui {

class CaptureOverlay : public QWidget {
    Q_OBJECT

public:
    // The smallest region a drag makes, in logical pixels a side; a shorter
    // drag is taken as a click and chooses nothing.
    static constexpr int MIN_DRAG = 4;

    explicit CaptureOverlay(FrozenScreen frozen, QWidget* parent = nullptr);

    const FrozenScreen& frozen() const { return _frozen; }
    // The region being dragged, in this overlay's coordinates; empty when none.
    QRect selection() const;
    // The size read-out for the current region ("600 × 200"), physical pixels.
    QString size_text() const;

signals:
    // A region in this overlay's (the screen's logical) coordinates.
    void chosen(const QRect& logical);
    void wholeScreen();
    void cancelled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void _paint_magnifier(class QPainter& painter) const;

    FrozenScreen _frozen;
    QPoint _cursor{-1, -1};
    QPoint _anchor;
    bool _dragging = false;
};

}  // namespace ui
