// The "最近识别" dialog: the recent results listed newest first, the text of
// the chosen one, and buttons to copy it and to clear the list.
#pragma once

#include <QDialog>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class RecentResults;

class RecentDialog : public QDialog {
    Q_OBJECT

public:
    explicit RecentDialog(RecentResults* results, QWidget* parent = nullptr);

    QListWidget* list = nullptr;
    QPlainTextEdit* text = nullptr;
    QPushButton* btn_copy = nullptr;
    QPushButton* btn_clear = nullptr;

private:
    void _fill();
    void _show_current();

    RecentResults* _results;
};

}  // namespace ui
