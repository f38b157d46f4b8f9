#include "pack_row.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "models/catalogue.h"
#include "models/pack_texts.h"
#include "style.h"

namespace ui {

namespace {
const char* const IMPORT = "本地导入";
const char* const IMPORT_TIP = "网络不通时，从本地放着 .onnx 模型文件的文件夹导入";
const char* const USE = "使用";
const char* const DOWNLOAD = "下载";
const char* const DOWNLOAD_AGAIN = "重新下载";
const char* const BUILT_IN = "随程序提供 · %1";

// The horizontal padding of a push button in the style sheet, plus its border.
constexpr int BUTTON_PADDING = 14;

QString tr8(const char* text) { return QString::fromUtf8(text); }
}  // namespace

PackRow::PackRow(const QString& pack_id, QWidget* parent) : QWidget(parent), _pack_id(pack_id) {
    const models::ModelPack& pack = models::PACKS.at(pack_id.toStdString());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);

    auto* text = new QVBoxLayout();
    text->setSpacing(3);
    title = new QLabel(QString::fromStdString(pack.title), this);
    title->setObjectName(OBJ_PACK_TITLE);
    // A quantity ("约 22 MB") never breaks across lines.
    QString blurb = QString::fromStdString(pack.blurb);
    blurb.replace(QRegularExpression(QStringLiteral("(约|\\d) (?=\\d|MB|KB)")), QStringLiteral("\\1\u00A0"));
    description = new QLabel(blurb, this);
    description->setObjectName(OBJ_MUTED);
    description->setWordWrap(true);
    size_line = new QLabel(this);
    size_line->setObjectName(OBJ_HINT);
    text->addWidget(title);
    text->addWidget(description);
    text->addWidget(size_line);
    layout->addLayout(text, 1);

    btn_import = new QPushButton(this);
    btn_import->setText(tr8(IMPORT));
    btn_import->setToolTip(tr8(IMPORT_TIP));
    btn_use = new QPushButton(tr8(USE), this);
    btn_dl = new QPushButton(tr8(DOWNLOAD), this);
    set_primary(btn_dl, true);
    layout->addWidget(btn_import);
    layout->addWidget(btn_use);
    layout->addWidget(btn_dl);
    // One width for every caption a button may take, so that all rows keep
    // the same text column whatever their state.
    ensurePolished();
    const QFontMetrics metrics(btn_dl->font());
    int widest = 0;
    for (const char* caption : {USE, DOWNLOAD, DOWNLOAD_AGAIN, models::PACK_IN_USE}) {
        widest = std::max(widest, metrics.horizontalAdvance(tr8(caption)));
    }
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(btn_use), static_cast<QAbstractButton*>(btn_dl)}) {
        button->setMinimumWidth(widest + 2 * BUTTON_PADDING);
    }

    connect(btn_import, &QPushButton::clicked, this, [this] { emit importRequested(_pack_id); });
    connect(btn_use, &QPushButton::clicked, this, [this] { emit useRequested(_pack_id); });
    connect(btn_dl, &QPushButton::clicked, this, [this] { emit downloadRequested(_pack_id); });
}

void PackRow::refresh(const QString& active_id, bool busy, bool can_download) {
    const std::string id = _pack_id.toStdString();
    const models::PackState state = models::inspect_pack(models::PACKS.at(id), _folders);
    // The program's own copy is read in place and never downloaded: it is
    // part of the program, not something the user fetched.
    const bool built_in = state.ready && state.root == models::candidate_roots(id, _folders).back();
    size_line->setText(built_in ? tr8(BUILT_IN).arg(QString::fromStdString(models::format_size(state.pack.total_size())))
                                : QString::fromStdString(models::pack_size_line(state)));

    btn_dl->setEnabled(!busy);
    btn_dl->setVisible(can_download && !built_in);
    btn_import->setEnabled(!busy);
    // Without a server, importing is the way to a pack.
    set_primary(btn_import, !can_download && !state.ready);

    if (state.ready) {
        btn_dl->setText(tr8(DOWNLOAD_AGAIN));
        set_primary(btn_dl, false);
        const bool in_use = _pack_id == active_id;
        btn_use->setText(tr8(in_use ? models::PACK_IN_USE : USE));
        btn_use->setEnabled(!in_use && !busy);
        set_primary(btn_use, !in_use);
        return;
    }
    btn_dl->setText(tr8(DOWNLOAD));
    set_primary(btn_dl, true);
    btn_use->setText(tr8(USE));
    btn_use->setEnabled(false);
    set_primary(btn_use, false);
}

}  // namespace ui
