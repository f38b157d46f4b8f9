// A short notice that appears without taking the focus and goes away by
// itself: "已复制 N 行" beside a captured region, or the clipboard watch's
// offer with its buttons near the corner of the screen.
#pragma once

#include <functional>

#include <QFrame>
#include <QPoint>
#include <QRect>
#include <QString>

class QLabel;
class QHBoxLayout;

namespace ui {

class CaptureNotice : public QFrame {
    Q_OBJECT

public:
    // The notice closes itself after `lifetime_ms`.
    CaptureNotice(const QString& text, int lifetime_ms);

    // A button that runs `action` and closes the notice.
    void add_action(const QString& caption, std::function<void()> action);

    // Shows the notice just below `region` (global logical coordinates),
    // kept inside the screen that holds the region.
    void show_near(const QRect& region);
    // Shows it in the bottom right corner of the primary screen's work area.
    void show_in_corner();

    QString text() const;

private:
    void _place(QPoint top_left, const QRect& bounds);

    QLabel* _label = nullptr;
    QHBoxLayout* _row = nullptr;
};

}  // namespace ui
