#include "drop_overlay.h"

#include <QLabel>
#include <QVBoxLayout>

#include "style.h"

namespace ui {

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QLatin1String(OBJ_DROP_OVERLAY));
    // Drag events must reach the window underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A QWidget subclass draws a style sheet's background and border only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    hide();
}

void DropOverlay::show_for(const QString& text) {
    label->setText(text);
    // Taken afresh at each showing, since the overlay does not follow the parent's resizes.
    if (parentWidget()) setGeometry(parentWidget()->rect());
    raise();
    show();
}

void DropOverlay::hide_overlay() {
    hide();
}

}  // namespace ui
