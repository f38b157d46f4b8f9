#include "recent_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "clipboard_watch.h"
#include "recent_results.h"

namespace ui {

RecentDialog::RecentDialog(RecentResults* results, QWidget* parent) : QDialog(parent), _results(results) {
    setWindowTitle(QStringLiteral("最近识别"));
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    list = new QListWidget(this);
    list->setMinimumWidth(220);
    text = new QPlainTextEdit(this);
    text->setReadOnly(true);
    body->addWidget(list, 2);
    body->addWidget(text, 3);
    layout->addLayout(body, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    btn_copy = buttons->addButton(QStringLiteral("复制"), QDialogButtonBox::ActionRole);
    btn_clear = buttons->addButton(QStringLiteral("清空"), QDialogButtonBox::DestructiveRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(btn_copy, &QPushButton::clicked, this, [this] {
        if (!text->toPlainText().isEmpty()) copy_text_to_clipboard(text->toPlainText());
    });
    connect(btn_clear, &QPushButton::clicked, _results, &RecentResults::clear);
    connect(list, &QListWidget::currentRowChanged, this, &RecentDialog::_show_current);
    connect(_results, &RecentResults::changed, this, &RecentDialog::_fill);
    _fill();
}

void RecentDialog::_fill() {
    list->clear();
    for (const models::RecentResult& result : _results->results()) {
        const QString body = QString::fromStdString(result.text);
        const QString first = body.section(QLatin1Char('\n'), 0, 0);
        list->addItem(QStringLiteral("%1 · %2\n%3")
                          .arg(QString::fromStdString(result.when), QString::fromStdString(result.origin),
                               first.isEmpty() ? QStringLiteral("（没有文字）") : first.left(40)));
    }
    if (list->count() > 0) list->setCurrentRow(0);
    _show_current();
}

void RecentDialog::_show_current() {
    const int row = list->currentRow();
    const auto& results = _results->results();
    text->setPlainText(row >= 0 && row < int(results.size()) ? QString::fromStdString(results[std::size_t(row)].text)
                                                             : QString());
    btn_copy->setEnabled(!text->toPlainText().isEmpty());
    btn_clear->setEnabled(!results.empty());
}

}  // namespace ui
