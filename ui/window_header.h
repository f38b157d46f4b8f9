// The window's header: the mark, the source actions (打开图片, 打开 PDF,
// 粘贴), the run button, the batch switch, the outline switch and the model
// button. It only builds and lays out the buttons; the window connects them
// and the shortcuts (window_shortcuts.h) give them their keys.
#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace ui {

class WindowHeader : public QWidget {
    Q_OBJECT

public:
    explicit WindowHeader(QWidget* parent = nullptr);

    QPushButton* btn_open = nullptr;
    QPushButton* btn_pdf = nullptr;
    QPushButton* btn_paste = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_batch = nullptr;
    QPushButton* btn_overlay = nullptr;
    QPushButton* btn_model = nullptr;
    // The header's row, for actions added beside the ones above.
    QHBoxLayout* row = nullptr;
    // The mark, which gives way when the buttons would not get their full
    // captions (a narrow window, a large scale).
    QLabel* mark = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _fit_mark();
};

}  // namespace ui
