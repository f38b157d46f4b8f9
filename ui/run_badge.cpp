/*
 * Drives the card through three states: busy puts the bar in Qt's endless mode, step gives it a
 * percentage, stop hides it. busy and step end in reposition, since a new caption can change the
 * card's width.
 */
#include "run_badge.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "style.h"

namespace ui {

RunBadge::RunBadge(QWidget* parent) : QWidget(parent)
{
    setObjectName(QLatin1String(OBJ_RUN_BADGE));
    text = new QLabel(QStringLiteral("识别中"), this);
    bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(10);
    row->addWidget(text);
    row->addWidget(bar);

    // Presses and drags under the card belong to the preview below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Our own QWidget subclass: the sheet's background is painted only with this.
    setAttribute(Qt::WA_StyledBackground);
    // An explicit hide keeps the card from appearing along with its parent.
    hide();
}

void RunBadge::busy(const QString& label)
{
    bar->setRange(0, 0);
    bar->setValue(0);
    text->setText(label);
    show();
    reposition();
}

// pct must lie in 0..100, as the bar ignores other values. Coming from busy, the 0..0 range must
// be widened first.
void RunBadge::step(int pct, const QString& label)
{
    if (bar->minimum() == 0 && bar->maximum() == 0) {
        bar->setRange(0, 100);
    }
    bar->setValue(pct);
    text->setText(QStringLiteral("%1 · %2%").arg(label).arg(pct));
    show();
    reposition();
}

void RunBadge::stop()
{
    bar->setRange(0, 100);
    hide();
}

// Parent 800 and card 300 wide give x = 250; a narrower parent gives 0. The class does not follow
// the parent's resizes.
void RunBadge::reposition()
{
    QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return;
    }
    adjustSize();
    const int x = std::max((parent->width() - width()) / 2, 0);
    move(x, 10);
    raise();
}

}  // namespace ui
