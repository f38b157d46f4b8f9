#include "result_panel.h"

#include <charconv>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "style.h"

namespace ui {

namespace {

const QString NO_STAT = QStringLiteral("—");
const QString STAT_SEPARATOR = QStringLiteral(" · ");

// Two decimals from the exact double, an exact tie going to the even digit.
// to_chars ignores the C locale, which the toolkit sets from the environment
// on Unix (printf would write "0,80" under a German locale).
QString two_decimals(double value)
{
    char buf[64];
    const std::to_chars_result end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
    return QString::fromLatin1(buf, end.ptr - buf);
}

qsizetype code_points(const std::string& utf8)
{
    return QString::fromStdString(utf8).toUcs4().size();
}

}  // namespace

ResultPanel::ResultPanel(QWidget* parent) : QWidget(parent)
{
    auto* title = new QLabel(QStringLiteral("识别结果"), this);
    title->setObjectName(QLatin1String(OBJ_PANEL_TITLE));
    stat = new QLabel(NO_STAT, this);
    stat->setObjectName(QLatin1String(OBJ_HINT));
    layout = new QComboBox(this);
    for (const glyphrun::LayoutModeName& m : glyphrun::layout_modes()) {
        layout->addItem(QString::fromUtf8(m.label), QString::fromLatin1(m.key));
    }
    layout->setToolTip(QStringLiteral("版面：分栏、表格和段落的阅读顺序"));
    // The head row must fit the narrowest window: the box shows the start of
    // the mode's name, its list the whole names.
    layout->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    layout->setMinimumContentsLength(4);
    merge = new QCheckBox(QStringLiteral("合并段落"), this);
    btn_copy = new QPushButton(QStringLiteral("复制"), this);
    btn_export = new QPushButton(QStringLiteral("导出"), this);

    edit = new QTextEdit(this);
    edit->setPlaceholderText(QStringLiteral("识别结果会出现在这里。"));
    edit->setAcceptRichText(false);
    // Drops over the editor are the main window's business.
    edit->setAcceptDrops(false);
    edit->viewport()->setAcceptDrops(false);

    auto* head = new QHBoxLayout;
    head->addWidget(title);
    head->addStretch(1);
    head->addWidget(layout);
    head->addWidget(merge);
    head->addWidget(btn_copy);
    head->addWidget(btn_export);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addLayout(head);
    column->addWidget(edit, 1);
    // The statistics line runs under the editor, the panel's whole width:
    // the head row's switches and buttons leave it no room at a large
    // scale. It never asks for more than it gets, so a longer line cannot
    // widen the panel and move the splitter.
    stat->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    stat->setMinimumWidth(0);
    column->addWidget(stat);

    connect(btn_copy, &QPushButton::clicked, this, &ResultPanel::copyRequested);
    connect(btn_export, &QPushButton::clicked, this, &ResultPanel::exportRequested);
    _show_mode(_shown);
    connect(merge, &QCheckBox::toggled, this, &ResultPanel::_on_merge_toggled);
    connect(layout, &QComboBox::activated, this, &ResultPanel::_on_layout_chosen);
    connect(edit, &QTextEdit::textChanged, this, &ResultPanel::_update_actions);
    edit->installEventFilter(this);
    stat->installEventFilter(this);
    _update_actions();
}

QString ResultPanel::stat_text(const std::optional<engine::OcrOutput>& output)
{
    if (!output) {
        return NO_STAT;
    }
    if (output->lines.empty()) {
        return QStringLiteral("未识别到文字 · 用时 %1 ms").arg(output->total_ms());
    }
    qsizetype chars = 0;
    for (const engine::TextLine& line : output->lines) {
        chars += code_points(line.text);
    }
    return QStringLiteral("%1 行 · %2 字 · 置信度 %3 · 用时 %4 ms")
        .arg(static_cast<qsizetype>(output->lines.size()))
        .arg(chars)
        .arg(two_decimals(output->avg_score()))
        .arg(output->total_ms());
}

void ResultPanel::set_output(const std::optional<engine::OcrOutput>& output)
{
    _output = output;
    _retext();
    show_stat(stat_text(_output));
}

void ResultPanel::show_stat(const QString& text)
{
    _stat_full = text;
    _fit_stat();
}

void ResultPanel::_fit_stat()
{
    const QFontMetrics metrics(stat->font());
    const int room = stat->contentsRect().width();
    QStringList items = _stat_full.split(STAT_SEPARATOR);
    QString shown = _stat_full;
    // Before the first layout the label has no room yet: show it whole.
    if (stat->isVisible() && metrics.horizontalAdvance(shown) > room) {
        while (items.size() > 1) {
            items.removeLast();
            shown = items.join(STAT_SEPARATOR) + STAT_SEPARATOR + QStringLiteral("…");
            if (metrics.horizontalAdvance(shown) <= room) break;
        }
        // Not even the first figure fits: the tooltip tells it.
        if (metrics.horizontalAdvance(shown) > room) shown = QStringLiteral("…");
    }
    stat->setText(shown);
    stat->setToolTip(shown == _stat_full ? QString() : _stat_full);
}

bool ResultPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == stat && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                            event->type() == QEvent::FontChange)) {
        _fit_stat();
        return false;
    }
    if (watched == edit && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy) && !edit->textCursor().hasSelection()) {
        if (btn_copy->isEnabled()) emit copyRequested();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ResultPanel::clear()
{
    _output.reset();
    edit->clear();
    show_stat(NO_STAT);
    emit textShown();
}

bool ResultPanel::edited() const
{
    return _output && edit->toPlainText() != QString::fromStdString(_output->text(_shown));
}

glyphrun::LayoutMode ResultPanel::layout_mode() const { return _shown; }

void ResultPanel::set_layout_mode(glyphrun::LayoutMode mode)
{
    _relayout(mode, QStringLiteral("版面"));
}

void ResultPanel::_show_mode(glyphrun::LayoutMode mode)
{
    const QSignalBlocker no_combo(layout);
    const QSignalBlocker no_merge(merge);
    _shown = mode;
    layout->setCurrentIndex(layout->findData(QString::fromLatin1(glyphrun::layout_mode_key(mode))));
    merge->setChecked(mode == glyphrun::LayoutMode::paragraphs);
}

void ResultPanel::set_export_without_text(bool on)
{
    _export_without_text = on;
    _update_actions();
}

void ResultPanel::_update_actions()
{
    const bool has_text = !edit->toPlainText().trimmed().isEmpty();
    btn_copy->setEnabled(has_text);
    btn_export->setEnabled(has_text || _export_without_text);
}

void ResultPanel::_on_merge_toggled(bool on)
{
    const glyphrun::LayoutMode mode = on ? glyphrun::LayoutMode::paragraphs : glyphrun::LayoutMode::lines;
    if (_relayout(mode, QStringLiteral("合并段落"))) {
        emit layoutModeChanged(QString::fromLatin1(glyphrun::layout_mode_key(mode)));
    }
}

void ResultPanel::_on_layout_chosen(int index)
{
    const auto mode = glyphrun::layout_mode_named(layout->itemData(index).toString().toStdString());
    if (mode && _relayout(*mode, QStringLiteral("版面"))) {
        emit layoutModeChanged(QString::fromLatin1(glyphrun::layout_mode_key(*mode)));
    }
}

bool ResultPanel::_relayout(glyphrun::LayoutMode mode, const QString& title)
{
    // The editor still shows the previous mode: compare with that one.
    const bool was_edited = edited();
    if (was_edited && mode != _shown) {
        QMessageBox ask(QMessageBox::Question, title,
                        QStringLiteral("你改过识别结果。按“%1”重新排版会丢掉这些修改。")
                            .arg(QString::fromUtf8(glyphrun::layout_modes()[static_cast<std::size_t>(
                                layout->findData(QString::fromLatin1(glyphrun::layout_mode_key(mode))))].label)),
                        QMessageBox::NoButton, this);
        QPushButton* redo = ask.addButton(QStringLiteral("重新排版"), QMessageBox::DestructiveRole);
        QPushButton* keep = ask.addButton(QStringLiteral("保留修改"), QMessageBox::RejectRole);
        ask.setDefaultButton(keep);
        ask.exec();
        if (ask.clickedButton() != redo) {
            // The switches go back: they always say how the text on display is laid out.
            _show_mode(_shown);
            return false;
        }
    }
    _show_mode(mode);
    _retext();
    return true;
}

void ResultPanel::_retext()
{
    // Without a result the editor may hold pasted or edited text; keep it.
    if (!_output) {
        emit textShown();
        return;
    }
    edit->setPlainText(QString::fromStdString(_output->text(_shown)));
    emit textShown();
}

}  // namespace ui
