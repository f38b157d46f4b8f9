/*
 * Builds the whole page once, in the constructor, as one column kept in the middle by a stretch
 * above and one below. Whether a model server is configured is asked at that moment and decides
 * only the last sentence of the explanation. The widgets are children of the page or of the
 * wrapper inside it, so Qt deletes them with the page.
 */
#include "welcome_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "models/download.h"
#include "model_panel.h"
#include "style.h"

namespace ui {

namespace {
const char* const TITLE = "KOV 桌面 OCR";
const char* const SUBTITLE = "图片与 PDF 文字识别 · 全部在本机完成，不上传任何内容";
const char* const ABOUT_PACKS =
    "识别要用一个模型包：一组文字检测、方向判断和文字识别的模型文件（.onnx），装在本机，识别时不联网。";
const char* const GET_BY_DOWNLOAD = "点「下载」从模型服务器获取，或点「本地导入」选中放着模型文件的文件夹。";
const char* const GET_BY_IMPORT = "这个版本不带模型服务器：点「本地导入」，选中放着这些模型文件的文件夹。";
const char* const LOGO = "img/1.png";
constexpr int LOGO_SIDE = 62;
constexpr int WRAP_WIDTH = 600;
}  // namespace

WelcomePage::WelcomePage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setSpacing(12);
    layout->addStretch(1);

    auto* logo = new QLabel(this);
    const QPixmap pixmap(resource_path(LOGO));
    // A picture that cannot be loaded leaves the label empty, and the rest of the page is still
    // built.
    if (!pixmap.isNull()) {
        // The picture is fitted into the square without distortion: one of 124 by 62 becomes 62 by
        // 31.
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

    const bool can_download = models::hub_configured(models::MODEL_BASE_URL);
    about_packs = new QLabel(QString::fromUtf8(ABOUT_PACKS) + QLatin1Char('\n') +
                                 QString::fromUtf8(can_download ? GET_BY_DOWNLOAD : GET_BY_IMPORT),
                             this);
    about_packs->setObjectName(OBJ_HINT);
    about_packs->setAlignment(Qt::AlignCenter);
    about_packs->setWordWrap(true);
    // The same width as the panel's wrapper below, so text and panel keep common edges however
    // wide the window is.
    about_packs->setFixedWidth(WRAP_WIDTH);
    layout->addWidget(about_packs, 0, Qt::AlignHCenter);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* wrap = new QWidget(this);
    wrap->setObjectName("WelcomeWrap");
    wrap->setFixedWidth(WRAP_WIDTH);
    auto* wrap_layout = new QVBoxLayout(wrap);
    wrap_layout->setContentsMargins(0, 0, 0, 0);
    panel = new ModelPanel(wrap);
    wrap_layout->addWidget(panel);
    row->addWidget(wrap);
    row->addStretch(1);
    layout->addLayout(row);

    layout->addStretch(1);
}

}  // namespace ui
