#include "elided_label.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace ui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::set_parts(const QString& main, const QString& tail) {
    _main = main;
    _tail = tail;
    setToolTip(full_text());
    // The hints depend on the parts, so the layout has to ask for them again.
    updateGeometry();
    _fit();
}

QSize ElidedLabel::minimumSizeHint() const {
    // A few characters: whatever the text, it never makes its row (and the
    // window) wider; the tail gives way too once the room is that short.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(full_text().left(3) + QStringLiteral("…")) + margins.left() + margins.right(),
            QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(full_text()) + margins.left() + margins.right() + 2, QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _fit();
}

void ElidedLabel::_fit() {
    const QFontMetrics metrics(font());
    const int width = contentsRect().width();
    const int room = width - metrics.horizontalAdvance(_tail);
    if (!isVisible() || metrics.horizontalAdvance(full_text()) <= width) {
        setText(full_text());
    } else if (room >= metrics.horizontalAdvance(_main.left(3) + QStringLiteral("…"))) {
        setText(metrics.elidedText(_main, Qt::ElideMiddle, room) + _tail);
    } else {
        // Not even the tail fits whole: the line is cut at its end.
        setText(metrics.elidedText(full_text(), Qt::ElideRight, std::max(width, 0)));
    }
}

}  // namespace ui
