// ResultPanel: the statistics line, the editor's text across results, pasted
// text and the merge switch, and the copy and export signals.
#include <clocale>
#include <optional>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>

#include "ui/result_panel.h"
#include "ui/style.h"
#include "view_support.h"

using view_support::text_line;

namespace {

// Checks the result panel from outside: fake recognition output goes in through set_output, and
// the tests read back the statistics label, the editor text, the layout state and the emitted
// signals. Most cases build their output with output_of, which turns text and score pairs into
// stacked line boxes. The panel keeps the last output, so merge and layout changes render it
// again, while an empty optional resets the statistics and leaves the editor alone. Functions
// ending in _data fill the table for the test of the same name, which then runs once per row.
struct LineSpec {
    const char* text;
    double score;
};

// Lines stacked 30 px apart; `break_before` starts a line far below its
// predecessor, which makes a new paragraph when merged.
engine::OcrOutput output_of(const std::vector<LineSpec>& specs, std::array<double, 3> elapse,
                            int break_before = -1)
{
    // The page size is fixed, and the line boxes are laid from the top down in the order of
    // `specs`.
    engine::OcrOutput out;
    out.width = 400;
    out.height = 600;
    out.elapse = elapse;
    float top = 10.0f;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        // The default of -1 matches no index, so the lines stay evenly spaced unless a test names
        // one.
        if (static_cast<int>(i) == break_before) {
            top += 120.0f;
        }
        out.lines.push_back(text_line(specs[i].text, specs[i].score, 10.0f, top, 300.0f, top + 20.0f));
        // Boxes are 20 px high and the step is 24, so neighbours stay 4 px apart and read as one
        // paragraph.
        top += 24.0f;
    }
    return out;
}

}  // namespace

// Lets the optional travel through QVariant as a column of a test table; it has to stand at global
// scope, before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(std::optional<engine::OcrOutput>)

class ResultPanelTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the first test, so each panel is measured with the
    // application's fonts and padding.
    void initTestCase() { view_support::apply_app_style(); }

    void fresh_panel();
    void statistics_line_data();
    void statistics_line();
    void statistics_line_ignores_numeric_locale();
    void result_replaces_user_edits();
    void no_output_keeps_editor_text();
    void merge_rerenders_the_shown_output();
    void merge_without_output_changes_nothing();
    void layout_selector_rerenders_and_follows_merge();
    void buttons_emit_requests_data();
    void buttons_emit_requests();
    void renders_head_row_unclipped();
    void statistics_line_leaves_off_whole_items_data();
    void statistics_line_leaves_off_whole_items();
};

// The state before any output: a dash for the statistics, an empty editor showing its placeholder,
// and merging off. Rich text is refused, so pasted text arrives as plain text.
void ResultPanelTest::fresh_panel()
{
    ui::ResultPanel panel;
    QCOMPARE(panel.stat->text(), QStringLiteral("—"));
    QCOMPARE(panel.stat->objectName(), QLatin1String(ui::OBJ_HINT));
    QVERIFY(panel.edit->toPlainText().isEmpty());
    QCOMPARE(panel.edit->placeholderText(), QStringLiteral("识别结果会出现在这里。"));
    QVERIFY(!panel.merge->isChecked());
    QVERIFY(!panel.output().has_value());
    QVERIFY(!panel.edit->acceptRichText());
}

// Each row gives an output, the statistics expected for it and the editor text. A score is the
// mean over the lines and the time is the sum of the three elapse values, which are in seconds.
void ResultPanelTest::statistics_line_data()
{
    QTest::addColumn<std::optional<engine::OcrOutput>>("output");
    QTest::addColumn<QString>("stat");
    QTest::addColumn<QString>("text");

    // Without an output there is only the dash, unlike the next row, where recognition ran and
    // found nothing.
    QTest::newRow("no output") << std::optional<engine::OcrOutput>() << "—" << "";
    // 0.5 + 0.0 + 0.25 s makes 750 ms; with no lines there is no mean to take, so the score is
    // left out.
    QTest::newRow("no lines") << std::optional(output_of({}, {0.5, 0.0, 0.25})) << "未识别到文字 · 用时 750 ms" << "";
    // 2 + 3 + 1 characters make 6, the mean of 0.9, 0.8 and 0.7 is 0.80, and 0.1234 s is shown as
    // 123 ms.
    QTest::newRow("three lines")
        << std::optional(output_of({{"你好", 0.9}, {"abc", 0.8}, {"字", 0.7}}, {0.1, 0.0234, 0.0}))
        << "3 行 · 6 字 · 置信度 0.80 · 用时 123 ms" << "你好\nabc\n字";
    // A character outside the Basic Multilingual Plane is one character.
    QTest::newRow("characters are code points")
        << std::optional(output_of({{"\xF0\xA0\x80\x80" "a", 1.0}}, {0.001, 0.0, 0.0}))
        << "1 行 · 2 字 · 置信度 1.00 · 用时 1 ms" << "\xF0\xA0\x80\x80" "a";
    // 0.125 is exact in binary: the tie goes to the even digit.
    QTest::newRow("score tie rounds to even")
        << std::optional(output_of({{"甲", 0.25}, {"乙", 0.0}}, {0.0, 0.0, 0.0})) << "2 行 · 2 字 · 置信度 0.12 · 用时 0 ms"
        << "甲\n乙";
}

// Checks the label and the static stat_text against the same expectation, so the two cannot drift
// apart.
void ResultPanelTest::statistics_line()
{
    QFETCH(std::optional<engine::OcrOutput>, output);
    QFETCH(QString, stat);
    QFETCH(QString, text);

    ui::ResultPanel panel;
    panel.set_output(output);
    QCOMPARE(panel.stat->text(), stat);
    QCOMPARE(panel.edit->toPlainText(), text);
    QCOMPARE(ui::ResultPanel::stat_text(output), stat);
}

void ResultPanelTest::statistics_line_ignores_numeric_locale()
{
    // The toolkit adopts the user's locale on Unix; a decimal comma must not
    // reach the score.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // Stays null when none of the names below is installed; a failed setlocale leaves the current
    // locale as it was, so the skip needs no restoring.
    const char* comma = nullptr;
    // Locale names differ between systems, so several spellings are tried and the first one
    // accepted stays active for the panel below.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8", "German_Germany.1252"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            comma = name;
            break;
        }
    }
    if (comma == nullptr) {
        QSKIP("no locale with a decimal comma is installed");
    }
    ui::ResultPanel panel;
    panel.set_output(output_of({{"你好", 0.9}, {"abc", 0.8}, {"字", 0.7}}, {0.1, 0.0234, 0.0}));
    // The text is taken while the comma locale is still active, because that is when the panel
    // formats its score.
    const QString stat = panel.stat->text();
    // Restored before the comparison: QCOMPARE leaves the function on failure, and the later tests
    // would then run under the foreign locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    QCOMPARE(stat, QStringLiteral("3 行 · 6 字 · 置信度 0.80 · 用时 123 ms"));
}

// A new result wins over whatever the user typed, even when it has no lines.
void ResultPanelTest::result_replaces_user_edits()
{
    ui::ResultPanel panel;
    panel.set_output(output_of({{"第一行", 0.9}}, {0.1, 0.0, 0.0}));
    panel.edit->setPlainText(QStringLiteral("用户改过的文字"));
    panel.set_output(output_of({{"新结果", 0.9}}, {0.1, 0.0, 0.0}));
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("新结果"));

    // A result without lines empties the editor.
    panel.set_output(output_of({}, {0.1, 0.0, 0.0}));
    QVERIFY(panel.edit->toPlainText().isEmpty());
}

// An empty optional resets only the statistics. The editor text survives, whether it came from an
// earlier result or was put there by hand.
void ResultPanelTest::no_output_keeps_editor_text()
{
    ui::ResultPanel panel;
    panel.set_output(output_of({{"上一次", 0.9}}, {0.1, 0.0, 0.0}));
    panel.set_output(std::nullopt);  // a new source is loading
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("上一次"));
    QCOMPARE(panel.stat->text(), QStringLiteral("—"));

    panel.edit->setPlainText(QStringLiteral("剪贴板文字"));  // pasted text
    panel.set_output(std::nullopt);
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("剪贴板文字"));
    QCOMPARE(panel.stat->text(), QStringLiteral("—"));
}

// Merging works on the stored output and not on the editor's text, so it can be switched on and
// off without loss.
void ResultPanelTest::merge_rerenders_the_shown_output()
{
    ui::ResultPanel panel;
    // The break before index 2 separates the Chinese pair from the English pair, which gives two
    // paragraphs when merged.
    const engine::OcrOutput out =
        output_of({{"你好", 0.9}, {"世界", 0.9}, {"hello", 0.9}, {"world", 0.9}}, {0.2, 0.0, 0.0}, 2);
    panel.set_output(out);
    // Kept for the check after merging: the figures describe the recognised lines, so the way they
    // are laid out must not alter them.
    const QString stat = panel.stat->text();
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("你好\n世界\nhello\nworld"));

    panel.merge->setChecked(true);
    // Chinese lines join without a space and English ones with a space, while the paragraph gap
    // stays a line break.
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("你好世界\nhello world"));
    // Ties the editor to the engine's own paragraph rendering, so the panel cannot grow a second
    // set of joining rules.
    QCOMPARE(panel.edit->toPlainText().toStdString(), out.text(glyphrun::LayoutMode::paragraphs));
    QCOMPARE(panel.stat->text(), stat);

    // The switch stays as the user left it for the next result.
    panel.set_output(output_of({{"甲", 0.9}, {"乙", 0.9}}, {0.1, 0.0, 0.0}));
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("甲乙"));

    // Switching off brings back the separate lines of the latest output, which a merge done on the
    // editor's text could not restore.
    panel.merge->setChecked(false);
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("甲\n乙"));
}

// The selector and the merge switch show one shared layout mode: merging selects "paragraphs", and
// picking another layout clears the switch.
void ResultPanelTest::layout_selector_rerenders_and_follows_merge()
{
    ui::ResultPanel panel;
    engine::OcrOutput out = output_of({{"Surname:", 0.9}, {"City:", 0.9}}, {0.1, 0.0, 0.0});
    // A form: labels at the left, their values far to the right on the same rows.
    for (const char* value : {"Whitaker", "Leeds"}) {
        // Copies the label that has no value yet. With two lines the index is 0, and after the
        // first push_back it is 1, so each value inherits the row of its label.
        engine::TextLine v = out.lines[out.lines.size() - 2];
        v.text = value;
        // Moves the whole box sideways and leaves its height on the page alone, so label and value
        // share a row.
        for (auto& p : v.box) p.x += 600.0f;
        out.lines.push_back(v);
    }
    // The list was Surname, City, Whitaker, Leeds; taking 0, 2, 1, 3 puts it in reading order, row
    // by row.
    out.lines = {out.lines[0], out.lines[2], out.lines[1], out.lines[3]};
    // Narrows each box to 80 px, so labels span 10 to 90 and values 610 to 690. At the original
    // width of the boxes the gap between the columns would be much smaller.
    for (auto& l : out.lines) {
        l.box[1].x = l.box[0].x + 80.0f;
        l.box[2].x = l.box[0].x + 80.0f;
    }
    panel.set_output(out);
    // The default mode keeps one row per text line and sets a tab between pieces that share a row.
    QCOMPARE(panel.layout_mode(), glyphrun::LayoutMode::lines);
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("Surname:\tWhitaker\nCity:\tLeeds"));

    // Created after the output is set, so only the changes made from here on are counted.
    QSignalSpy chosen(&panel, &ui::ResultPanel::layoutModeChanged);
    // Emits the combo box's signal directly, as a user's choice would; the index is looked up by
    // the item's data, so the order and captions of the entries do not matter.
    panel.layout->activated(panel.layout->findData(QStringLiteral("single")));
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("Surname:\nWhitaker\nCity:\nLeeds"));
    QCOMPARE(chosen.count(), 1);
    QCOMPARE(chosen.front().front().toString(), QStringLiteral("single"));
    QVERIFY(!panel.merge->isChecked());

    panel.merge->setChecked(true);
    QCOMPARE(panel.layout->currentData().toString(), QStringLiteral("paragraphs"));
    QCOMPARE(panel.layout_mode(), glyphrun::LayoutMode::paragraphs);
    panel.layout->activated(panel.layout->findData(QStringLiteral("indent")));
    QVERIFY(!panel.merge->isChecked());
    // One signal each for "single", the merge switch and "indent". Clearing the switch as a
    // consequence of the last choice must not add a fourth.
    QCOMPARE(chosen.count(), 3);
}

// With no output stored there is nothing to render again, so text typed or pasted by hand must
// survive the switch.
void ResultPanelTest::merge_without_output_changes_nothing()
{
    ui::ResultPanel panel;
    panel.edit->setPlainText(QStringLiteral("第一行\n第二行"));
    panel.merge->setChecked(true);
    QCOMPARE(panel.edit->toPlainText(), QStringLiteral("第一行\n第二行"));
    QCOMPARE(panel.stat->text(), QStringLiteral("—"));
}

// Each row names a button, the editor's text, whether a document may be exported without text, and
// whether a click should emit.
void ResultPanelTest::buttons_emit_requests_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("text");         // in the editor
    QTest::addColumn<bool>("document");        // export without text allowed
    QTest::addColumn<bool>("emits");
    QTest::newRow("复制 asks for a copy") << "复制" << true << "abc" << false << true;
    QTest::newRow("导出 asks for an export") << "导出" << false << "abc" << false << true;
    // Nothing to hand out: both rest, also with white space only.
    QTest::newRow("复制 rests on an empty editor") << "复制" << true << "" << false << false;
    // U+3000 is the ideographic space; it has to count as white space too, or a blank Chinese text
    // would enable the export.
    QTest::newRow("导出 rests on white space") << "导出" << false << " \n\u3000" << false << false;
    // The permission to export without text concerns the export alone: copying still needs
    // something in the editor.
    QTest::newRow("复制 rests beside a document") << "复制" << true << "" << true << false;
    QTest::newRow("导出 of a whole document needs no text") << "导出" << false << "" << true << true;
}

void ResultPanelTest::buttons_emit_requests()
{
    QFETCH(QString, button);
    QFETCH(bool, copy);
    QFETCH(QString, text);
    QFETCH(bool, document);
    QFETCH(bool, emits);

    ui::ResultPanel panel;
    // Both signals are watched in every row, so a button that emits the other one's signal is
    // caught as well.
    QSignalSpy copies(&panel, &ui::ResultPanel::copyRequested);
    QSignalSpy exports(&panel, &ui::ResultPanel::exportRequested);
    panel.edit->setPlainText(text);
    panel.set_export_without_text(document);
    QPushButton* target = copy ? panel.btn_copy : panel.btn_export;
    QCOMPARE(target->text(), button);
    QCOMPARE(target->isEnabled(), emits);
    // A disabled button swallows the click, so the rows that rest expect zero signals from the
    // very same action.
    QTest::mouseClick(target, Qt::LeftButton);
    QCOMPARE(copies.count(), copy && emits ? 1 : 0);
    QCOMPARE(exports.count(), !copy && emits ? 1 : 0);
}

void ResultPanelTest::renders_head_row_unclipped()
{
    ui::ResultPanel panel;
    // Title, layout selector, merge switch and the two buttons; the
    // statistics under the editor.
    panel.resize(560, 300);
    panel.set_output(output_of({{"识别结果面板", 0.93}, {"第二行文字", 0.88}}, {0.3, 0.01, 0.2}));
    panel.show();
    // Sizes are only meaningful once the window is on screen and its layout has run; the
    // processEvents below delivers what is still queued.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCoreApplication::processEvents();
    view_support::save_shot(panel.grab().toImage(), QStringLiteral("result_panel"));
    // The casts give the list one element type, since a braced list of different pointer types
    // cannot be deduced.
    for (QWidget* w : {static_cast<QWidget*>(panel.stat), static_cast<QWidget*>(panel.layout),
                       static_cast<QWidget*>(panel.merge),
                       static_cast<QWidget*>(panel.btn_copy), static_cast<QWidget*>(panel.btn_export)}) {
        // A widget narrower than its size hint would cut its caption, even while its box still
        // lies inside the panel.
        QVERIFY2(w->width() >= w->sizeHint().width(), qPrintable(w->metaObject()->className()));
        QVERIFY(panel.rect().contains(w->geometry()));
    }
    // The editor takes the height left below the head row.
    QVERIFY(panel.edit->height() > panel.height() - 2 * panel.btn_copy->height() - 16);
}

// Covers the three outcomes for the line: everything fits, some trailing figures go, or not even
// one figure fits.
void ResultPanelTest::statistics_line_leaves_off_whole_items_data()
{
    // The line's font stands for a large scale: the panel cannot get narrower
    // than its head row, the figures can get wider.
    QTest::addColumn<int>("width");       // of the panel
    QTest::addColumn<int>("font_px");     // of the statistics line
    QTest::addColumn<QString>("expect");  // "whole", "items" (whole items and " · …"), "dots" (only "…")
    QTest::newRow("room for all") << 900 << 13 << "whole";
    // Asks for less than the head row needs; the panel stays wide enough for the whole line at the
    // usual font size.
    QTest::newRow("narrowest panel, usual font") << 200 << 13 << "whole";
    QTest::newRow("large figures") << 420 << 30 << "items";
    QTest::newRow("no room for one figure") << 420 << 160 << "dots";
}

// The line is shortened only at the separators between its figures, the tooltip then holds the
// full text, and more width brings the figures back.
void ResultPanelTest::statistics_line_leaves_off_whole_items()
{
    QFETCH(int, width);
    QFETCH(int, font_px);
    QFETCH(QString, expect);
    ui::ResultPanel panel;
    // The application's style sheet sets the line's font: so does the test.
    panel.stat->setStyleSheet(QStringLiteral("font-size: %1px").arg(font_px));
    panel.resize(width, 300);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    // Set after the panel is shown, so the text is fitted to a real width.
    panel.set_output(output_of({{"识别结果面板", 0.99}, {"第二行文字", 0.99}}, {0.1, 0.01, 0.014}));
    QCoreApplication::processEvents();
    // The full text is "2 行 · 11 字 · 置信度 0.99 · 用时 124 ms", from 6 + 5 characters and 0.124 s.
    const QString full = ui::ResultPanel::stat_text(panel.output());
    const QString shown = panel.stat->text();
    const QString where = QStringLiteral("\"%1\" in %2 px").arg(shown).arg(panel.stat->contentsRect().width());
    // Never a figure cut in two: the line is whole, or whole items and "…".
    if (expect == QLatin1String("whole")) {
        QCOMPARE(shown, full);
        // No tooltip while the whole line is visible, since it would only repeat it.
        QCOMPARE(panel.stat->toolTip(), QString());
    } else {
        if (expect == QLatin1String("dots")) {
            QCOMPARE(shown, QStringLiteral("…"));
        } else {
            QVERIFY2(shown.endsWith(QStringLiteral(" · …")), qPrintable(where));
            // Removing the "…" leaves a text that ends in the separator; being a prefix of the
            // full line, it proves that the cut fell between two figures.
            QVERIFY2(full.startsWith(shown.chopped(1)), qPrintable(where));
        }
        QCOMPARE(panel.stat->toolTip(), full);
    }
    // Measured with the label's own font against the space inside its margins, so a text that is
    // shortened but still too wide also fails.
    QVERIFY2(QFontMetrics(panel.stat->font()).horizontalAdvance(shown) <= panel.stat->contentsRect().width(),
             qPrintable(where));
    // Wider again, the whole line comes back.
    panel.resize(2400, 300);
    QCoreApplication::processEvents();
    // At 160 px the full line may not fit even in 2400 px, so that row makes no claim here.
    if (font_px < 100) QCOMPARE(panel.stat->text(), full);
}

QTEST_MAIN(ResultPanelTest)
#include "result_panel_test.moc"
