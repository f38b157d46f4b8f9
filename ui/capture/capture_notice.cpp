/*
 * Shows a small frameless message that closes and deletes itself after its lifetime or when one of
 * its buttons is clicked. Buttons must be added before it is shown, because the show methods
 * measure the notice to place it. Both work out a wished position and leave it to _place to keep
 * it on the screen.
 */
#include "capture_notice.h"

#include <algorithm>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace ui {

namespace {
constexpr int GAP = 8;
}

CaptureNotice::CaptureNotice(const QString& text, int lifetime_ms)
    : QFrame(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("CaptureNotice"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // With the main window hidden in the tray, this may be the last visible window, and its
    // closing must not end the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    setStyleSheet(QStringLiteral("#CaptureNotice{background:#1f2937;border-radius:6px;}"
                                 "#CaptureNotice QLabel{color:white;padding:2px 4px;}"));
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(12, 8, 12, 8);
    _row->setSpacing(8);
    _label = new QLabel(text, this);
    _row->addWidget(_label);
    QTimer::singleShot(lifetime_ms, this, &QWidget::close);
}

void CaptureNotice::add_action(const QString& caption, std::function<void()> action) {
    auto* button = new QPushButton(caption, this);
    button->setFocusPolicy(Qt::NoFocus);
    connect(button, &QPushButton::clicked, this, [this, action = std::move(action)] {
        // Deletion on close is deferred to the event loop, so the button and its action outlive
        // this handler.
        close();
        action();
    });
    _row->addWidget(button);
}

QString CaptureNotice::text() const { return _label->text(); }

void CaptureNotice::_place(QPoint top_left, const QRect& bounds) {
    adjustSize();
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires; a notice wider than the screen then starts at its left edge.
    top_left.setX(std::clamp(top_left.x(), bounds.left(), std::max(bounds.left(), bounds.right() - width())));
    top_left.setY(std::clamp(top_left.y(), bounds.top(), std::max(bounds.top(), bounds.bottom() - height())));
    move(top_left);
    show();
    raise();
}

void CaptureNotice::show_near(const QRect& region) {
    QScreen* screen = QGuiApplication::screenAt(region.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect bounds = screen ? screen->geometry() : region;
    // The size is needed for the position and is not settled before the first show.
    adjustSize();
    QPoint at(region.right() - width(), region.bottom() + GAP);
    // No room below: inside the region's bottom edge.
    if (at.y() + height() > bounds.bottom()) at.setY(region.bottom() - height() - GAP);
    _place(at, bounds);
}

void CaptureNotice::show_in_corner() {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect bounds = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
    adjustSize();
    _place(bounds.bottomRight() - QPoint(width() + 2 * GAP, height() + 2 * GAP), bounds);
}

}  // namespace ui
