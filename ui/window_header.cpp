/*
 * Builds the header's single row of buttons and shows the mark only while there is room for it.
 * Every resize runs _fit_mark, which compares the header's width with what the row asks for; the
 * mark's own hidden flag is the only state it relies on.
 */
#include "window_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>

#include "style.h"
#include "window_texts.h"

namespace ui {

namespace {
constexpr int MARK_GAP = 12;
}  // namespace

void WindowHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fit_mark();
}

void WindowHeader::_fit_mark() {
    // What the row asks for with the mark shown; the mark's own share is
    // added back while it is hidden.
    int wanted = row->sizeHint().width();
    // Without this the row would seem to fit as soon as the mark is hidden, and the mark would
    // flip at each resize. A mark 90 wide adds 90 + 12 + 8 = 110.
    if (mark->isHidden()) wanted += mark->sizeHint().width() + MARK_GAP + row->spacing();
    const bool fits = width() >= wanted;
    // Equal means the mark is in the wrong state, so visibility is touched only on a change.
    // isHidden is used because isVisible is also false while the window itself is not shown.
    if (fits == mark->isHidden()) mark->setVisible(fits);
}

WindowHeader::WindowHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(OBJ_HEADER);
    setFixedHeight(HEADER_HEIGHT);
    row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);

    mark = new QLabel(this);
    const QPixmap mark_pixmap(resource_path(QString::fromLatin1(HEADER_MARK)));
    if (!mark_pixmap.isNull()) {
        mark->setPixmap(mark_pixmap.scaledToHeight(MARK_HEIGHT, Qt::SmoothTransformation));
    }
    row->addWidget(mark);
    row->addSpacing(MARK_GAP);

    btn_open = new QPushButton(tr8(OPEN_CAPTION), this);
    btn_pdf = new QPushButton(tr8(PDF_CAPTION), this);
    btn_paste = new QPushButton(tr8(PASTE_CAPTION), this);
    btn_run = new QPushButton(tr8(RUN_CAPTION), this);
    for (QPushButton* button : {btn_open, btn_pdf, btn_paste, btn_run}) {
        set_primary(button, button == btn_run);
        row->addWidget(button);
    }
    btn_batch = new QPushButton(tr8(BATCH_CAPTION), this);
    btn_batch->setCheckable(true);
    btn_batch->setToolTip(tr8(BATCH_TIP));
    set_primary(btn_batch, false);
    row->addSpacing(12);
    row->addWidget(btn_batch);
    row->addStretch(1);

    btn_overlay = new QPushButton(tr8(OVERLAY_CAPTION), this);
    btn_overlay->setCheckable(true);
    // Set before anyone can connect, so the starting state sends no toggled signal.
    btn_overlay->setChecked(true);
    btn_overlay->setToolTip(tr8(OVERLAY_TIP));
    row->addWidget(btn_overlay);

    btn_model = new QPushButton(tr8(MODEL_CAPTION), this);
    row->addWidget(btn_model);
}

}  // namespace ui
