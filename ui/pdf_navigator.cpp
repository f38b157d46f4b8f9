/*
 * Builds one row of PDF page controls and keeps its three number boxes within the page count.
 * open_document sets limits and starting values silently. Later changes to the page box, whether
 * typed or stepped, go out through pageChanged, while show_page_number moves the box without that
 * signal. The range boxes report nothing by themselves; first_page and last_page give their
 * current values.
 */
#include "pdf_navigator.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include "style.h"
#include "window_texts.h"

namespace ui {

PdfNavigator::PdfNavigator(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);

    btn_prev = new QPushButton(tr8(PREV_CAPTION), this);
    page_spin = _make_spin(tr8(PAGE_PREFIX));
    btn_next = new QPushButton(tr8(NEXT_CAPTION), this);
    lbl_pages = new QLabel(this);
    lbl_pages->setObjectName(OBJ_HINT);
    lbl_range = new QLabel(tr8(RANGE_CAPTION), this);
    lbl_range->setObjectName(OBJ_PANEL_TITLE);
    range_from = _make_spin(tr8(PAGE_PREFIX));
    lbl_range_to = new QLabel(tr8(RANGE_TO), this);
    lbl_range_to->setObjectName(OBJ_HINT);
    range_to = _make_spin(QString());
    btn_all = new QPushButton(tr8(ALL_CAPTION), this);
    btn_all->setToolTip(tr8(ALL_TIP));
    // The order here is the order on screen, since the loop below lays the widgets out from this
    // list.
    controls = {btn_prev, page_spin, btn_next, lbl_pages, lbl_range, range_from, lbl_range_to, range_to, btn_all};
    for (QWidget* widget : controls) {
        if (widget == lbl_range) row->addSpacing(14);
        row->addWidget(widget);
    }

    connect(btn_prev, &QPushButton::clicked, this, [this] { step_page(-1); });
    connect(btn_next, &QPushButton::clicked, this, [this] { step_page(1); });
    // valueChanged fires only on a real change, so stepping back from page 1 emits no pageChanged.
    connect(page_spin, &QSpinBox::valueChanged, this, &PdfNavigator::pageChanged);
    connect(range_from, &QSpinBox::valueChanged, this, &PdfNavigator::_clamp_range);
    connect(btn_all, &QPushButton::clicked, this, &PdfNavigator::rangeButtonClicked);
}

QSpinBox* PdfNavigator::_make_spin(const QString& prefix) {
    auto* spin = new QSpinBox(this);
    spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    spin->setAlignment(Qt::AlignCenter);
    spin->setPrefix(prefix);
    spin->setSuffix(tr8(PAGE_SUFFIX));
    // Until open_document raises the maximum, the box can hold nothing but 1.
    spin->setRange(1, 1);
    return spin;
}

void PdfNavigator::open_document(int count) {
    const int last = std::max(count, 1);
    for (QSpinBox* box : {page_spin, range_from, range_to}) {
        // Lowering the maximum can change the value: a box at 8 falls to 3 for a three-page
        // document. Unblocked, that would emit pageChanged or run _clamp_range halfway through the
        // setup.
        const QSignalBlocker blocker(box);
        // The maximum has to come first, because setValue clips to it: going from 3 pages to 10,
        // the end box would otherwise stay at 3.
        box->setMaximum(last);
        box->setValue(box == range_to ? last : 1);
    }
    lbl_pages->setText(tr8(PDF_PAGES_LABEL).arg(count));
}

void PdfNavigator::show_page_number(int page) {
    const QSignalBlocker blocker(page_spin);
    page_spin->setValue(page);
}

void PdfNavigator::step_page(int delta) {
    page_spin->setValue(std::min(std::max(page_spin->value() + delta, 1), page_spin->maximum()));
}

void PdfNavigator::set_range_running(bool running) {
    btn_all->setText(tr8(running ? CANCEL_CAPTION : ALL_CAPTION));
}

void PdfNavigator::set_enabled_for(bool running, bool can_page, bool can_range) {
    btn_prev->setEnabled(can_page);
    btn_next->setEnabled(can_page);
    page_spin->setEnabled(can_page);
    btn_all->setEnabled(can_range);
    range_from->setEnabled(can_page);
    range_to->setEnabled(can_page);
}

// Can be greater than last_page, because lowering the end box corrects nothing.
int PdfNavigator::first_page() const { return range_from->value(); }
int PdfNavigator::last_page() const { return range_to->value(); }

// Runs when the start changes: with the range 2 to 4, a start of 7 makes it 7 to 7, while a start
// of 3 leaves the end at 4. Both boxes share one maximum, so the end can always follow.
void PdfNavigator::_clamp_range() {
    // Only the start pulls the end along; an end below the start is an empty
    // range that the window reports.
    if (range_from->value() > range_to->value()) range_to->setValue(range_from->value());
}

}  // namespace ui
