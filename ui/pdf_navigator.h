// The workbench's PDF row: page stepping ("上一页", the page box, "下一页",
// "/ N 页") and the page range ("识别范围", start and end boxes and the range
// button that also cancels a range run). It only keeps its boxes consistent
// and reports what the user asks for; the window decides what a page change
// or a range means.
#pragma once

#include <vector>

#include <QWidget>

class QLabel;
class QPushButton;
class QSpinBox;

namespace ui {

class PdfNavigator : public QWidget {
    Q_OBJECT

public:
    explicit PdfNavigator(QWidget* parent = nullptr);

    // A document of `count` pages: page box at 1 (maximum count, at least 1),
    // "/ {count} 页", the range from 1 to the last page. Emits nothing.
    void open_document(int count);
    // Puts the page box on the 1-based page without emitting pageChanged.
    void show_page_number(int page);
    // min(max(value + delta, 1), maximum) into the page box.
    void step_page(int delta);
    // The range button's caption: "取消识别" while a range runs, else
    // "识别所选页".
    void set_range_running(bool running);
    // Enabling: stepping and the range boxes while `can_page`, the range
    // button while `can_range`.
    void set_enabled_for(bool running, bool can_page, bool can_range);

    int first_page() const;
    int last_page() const;

    QPushButton* btn_prev = nullptr;
    QSpinBox* page_spin = nullptr;
    QPushButton* btn_next = nullptr;
    QLabel* lbl_pages = nullptr;
    QLabel* lbl_range = nullptr;
    QSpinBox* range_from = nullptr;
    QLabel* lbl_range_to = nullptr;
    QSpinBox* range_to = nullptr;
    QPushButton* btn_all = nullptr;
    // The nine controls above, from left to right.
    std::vector<QWidget*> controls;

signals:
    // The page box's value changed (also while the user types).
    void pageChanged(int value);
    void rangeButtonClicked();

private:
    QSpinBox* _make_spin(const QString& prefix);
    void _clamp_range();
};

}  // namespace ui
