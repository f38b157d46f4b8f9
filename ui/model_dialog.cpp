#include "model_dialog.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "model_panel.h"

namespace ui {

namespace {
const char* const TITLE = "模型管理";
const char* const CLOSE = "关闭";
constexpr int WIDTH = 620;
constexpr int HEIGHT = 430;
constexpr int MARGIN = 16;
}  // namespace

ModelDialog::ModelDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(TITLE));
    resize(WIDTH, HEIGHT);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGIN, MARGIN, MARGIN, MARGIN);
    panel = new ModelPanel(this);
    layout->addWidget(panel);
    btn_close = new QPushButton(QString::fromUtf8(CLOSE), this);
    layout->addWidget(btn_close, 0, Qt::AlignRight);
    connect(btn_close, &QPushButton::clicked, this, &QDialog::accept);

    // A download keeps reporting to this panel after the dialog is closed, so
    // the dialog stays (hidden) until the panel is idle.
    connect(this, &QDialog::finished, this, &ModelDialog::_release_when_idle);
    connect(panel, &ModelPanel::downloadFinished, this, [this] {
        if (!isVisible()) _release_when_idle();
    });
}

void ModelDialog::_release_when_idle() {
    if (!panel->busy()) deleteLater();
}

}  // namespace ui
