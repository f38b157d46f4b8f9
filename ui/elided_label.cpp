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
    updateGeometry();
    _fit();
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for the tail and a few characters of the main part.
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(_main.left(3) + QStringLiteral("…") + _tail) + margins.left() + margins.right(),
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
    const int room = contentsRect().width() - metrics.horizontalAdvance(_tail);
    const bool fits = metrics.horizontalAdvance(full_text()) <= contentsRect().width();
    setText(fits || !isVisible() ? full_text() : metrics.elidedText(_main, Qt::ElideMiddle, std::max(room, 0)) + _tail);
}

}  // namespace ui
