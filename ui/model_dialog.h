// The "模型管理" dialog: a model panel and a close button.
//
// Create it on the heap with the main window as parent, connect
// `panel->packChanged`, then exec(). Once closed the dialog frees itself
// (deleteLater) as soon as its panel is idle: a download started in it runs
// on while the dialog is hidden, still puts its pack to use when it
// completes, and only then is the dialog freed. Do not touch the dialog after
// exec() has returned.
#pragma once

#include <QDialog>

class QPushButton;

namespace ui {

class ModelPanel;

class ModelDialog : public QDialog {
    Q_OBJECT

public:
    explicit ModelDialog(QWidget* parent = nullptr);

    ModelPanel* panel = nullptr;
    QPushButton* btn_close = nullptr;

private:
    void _release_when_idle();
};

}  // namespace ui
