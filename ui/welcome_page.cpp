/*
 * Lays out the start page as one centred column: logo, two text lines and a fixed-width model
 * panel. All of it is built in the constructor, and the Qt parent chain owns every widget, so
 * nothing is deleted by hand. The page has no behaviour of its own; `panel` is its only link to
 * the outside.
 */
#include "ui/welcome_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "ui/model_panel.h"
#include "ui/style.h"

namespace ui {

namespace {
const char* const TITLE = "KOV 桌面 OCR";
const char* const SUBTITLE = "图片与 PDF 文字识别 · 模型按需在线下载，不随程序分发";
const char* const LOGO = "img/1.png";
constexpr int LOGO_SIDE = 62;
constexpr int WRAP_WIDTH = 600;
}  // namespace

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(12);
    // Pairs with the stretch at the end: equal factors share the spare height, keeping the column
    // in the middle.
    layout->addStretch(1);

    auto* logo = new QLabel(this);
    const QPixmap pixmap(resource_path(LOGO));
    // Without a loadable image the label stays empty and the page still works. Scaling keeps
    // proportions, so a 124 x 62 image becomes 62 x 31.
    if (!pixmap.isNull()) {
        logo->setPixmap(pixmap.scaled(LOGO_SIDE, LOGO_SIDE, Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation));
    }
    logo->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo, 0, Qt::AlignHCenter);

    auto* title = new QLabel(QString::fromUtf8(TITLE), this);
    title->setObjectName(OBJ_TITLE);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);

    auto* subtitle = new QLabel(QString::fromUtf8(SUBTITLE), this);
    subtitle->setObjectName(OBJ_MUTED);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);

    layout->addSpacing(10);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* wrap = new QWidget(this);
    wrap->setObjectName("WelcomeWrap");
    wrap->setFixedWidth(WRAP_WIDTH);
    auto* wrap_layout = new QVBoxLayout(wrap);
    wrap_layout->setContentsMargins(0, 0, 0, 0);
    // Valid once the constructor returns; owned by `wrap`, so it must not be used after the page
    // is destroyed.
    panel = new ModelPanel(wrap);
    wrap_layout->addWidget(panel);
    row->addWidget(wrap);
    row->addStretch(1);
    layout->addLayout(row);

    layout->addStretch(1);
}

}  // namespace ui
