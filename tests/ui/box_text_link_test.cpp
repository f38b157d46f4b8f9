// The picture and the text as one thing: a click on a box selects its line's
// text in the result, the result's cursor highlights its box — in every
// layout mode, where the lines are read in another order than the boxes
// come, and in the real window after a recognition.
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QPushButton>
#include <QTextEdit>

#include "engine/ocr_output.h"
#include "engine/page_merge.h"
#include "glyphrun/layout_text.h"
#include "main_support.h"
#include "ui/box_text_link.h"
#include "ui/desktop_application.h"
#include "ui/preview_view.h"
#include "ui/result_panel.h"
#include "view_support.h"

using glyphrun::LayoutMode;
Q_DECLARE_METATYPE(glyphrun::LayoutMode)

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

// Two columns of two lines, given row by row as a detector finds them: the
// reading order (left column, then right) is not the order of the boxes.
// Characters 10 px wide, lines 20 px high.
engine::OcrOutput two_columns()
{
    engine::OcrOutput out;
    out.width = 800;
    out.height = 240;
    const auto add = [&](float x, float y, const std::string& text) {
        out.lines.push_back(view_support::text_line(text, 0.95, x, y, x + 10.0f * text.size(), y + 20));
    };
    add(50, 100, "a1 left top of the page text");
    add(500, 100, "b1 right top of the page");
    add(50, 130, "a2 left second line of it");
    add(500, 130, "b2 right second line");
    return out;
}

// The centre of box `index` in the preview's viewport.
QPoint box_centre(const ui::PreviewView& preview, int index)
{
    const glyphrun::Quad& q = preview.box_lines()[static_cast<std::size_t>(index)].box;
    return preview.mapFromScene(QPointF((q[0].x + q[2].x) / 2, (q[0].y + q[2].y) / 2));
}

QString selected(const QTextEdit& edit) { return edit.textCursor().selectedText(); }

QString edit_text(const ui::MainWindow& window) { return window.result->edit->toPlainText(); }

}  // namespace

class BoxTextLinkTest : public QObject {
    Q_OBJECT

    // A preview and a result panel side by side with their link, showing `output`.
    struct Bench {
        QWidget holder;
        ui::PreviewView* preview;
        ui::ResultPanel* result;
        ui::BoxTextLink* link;

        Bench(const engine::OcrOutput& output, LayoutMode mode)
        {
            holder.resize(1400, 500);
            preview = new ui::PreviewView(&holder);
            preview->setGeometry(0, 0, 800, 500);
            result = new ui::ResultPanel(&holder);
            result->setGeometry(810, 0, 590, 500);
            link = new ui::BoxTextLink(preview, result, &holder);
            result->set_layout_mode(mode);
            QPixmap page(output.width, output.height);
            page.fill(Qt::white);
            preview->show_image(page);
            preview->show_boxes(output.lines);
            result->set_output(output);
            holder.show();
        }
    };

    QTemporaryDir _ready_root;
    QTemporaryDir _files;

private slots:
    void initTestCase();
    void click_selects_the_line_in_reading_order_data();
    void click_selects_the_line_in_reading_order();
    void cursor_highlights_its_box_data();
    void cursor_highlights_its_box();
    void drag_pans_without_choosing();
    void spans_follow_edits();
    void no_output_links_nothing();
    void page_range_links_the_last_page();
    void window_links_recognised_lines();
    void window_follows_the_reading_order_of_columns_data();
    void window_follows_the_reading_order_of_columns();
};

void BoxTextLinkTest::initTestCase()
{
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    const QString error = main_support::build_fixture_pack(main_support::path_of(_ready_root), "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void BoxTextLinkTest::click_selects_the_line_in_reading_order_data()
{
    QTest::addColumn<LayoutMode>("mode");
    QTest::addColumn<int>("box");
    QTest::addColumn<int>("block");  // the editor line the selection is in

    // 保留换行: a1, a2, b1, b2 on lines of their own.
    QTest::newRow("lines: right column top") << LayoutMode::lines << 1 << 2;
    QTest::newRow("lines: left column second") << LayoutMode::lines << 2 << 1;
    // 按段落: each column is one paragraph.
    QTest::newRow("paragraphs: left second joins the first") << LayoutMode::paragraphs << 2 << 0;
    QTest::newRow("paragraphs: right second") << LayoutMode::paragraphs << 3 << 1;
    // 单栏: box by box, top to bottom across the page.
    QTest::newRow("single: right column top") << LayoutMode::single << 1 << 1;
    QTest::newRow("single: left column second") << LayoutMode::single << 2 << 2;
    QTest::newRow("indent: right column second") << LayoutMode::indent << 3 << 1;
}

void BoxTextLinkTest::click_selects_the_line_in_reading_order()
{
    QFETCH(LayoutMode, mode);
    QFETCH(int, box);
    QFETCH(int, block);
    const engine::OcrOutput output = two_columns();
    Bench bench(output, mode);
    // Focus goes only to a widget of the active window.
    bench.holder.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&bench.holder));

    QTest::mouseClick(bench.preview->viewport(), Qt::LeftButton, {}, box_centre(*bench.preview, box));

    const QTextCursor cursor = bench.result->edit->textCursor();
    QCOMPARE(selected(*bench.result->edit), QString::fromStdString(output.lines[static_cast<std::size_t>(box)].text));
    QCOMPARE(bench.result->edit->document()->findBlock(cursor.selectionStart()).blockNumber(), block);
    QCOMPARE(bench.preview->highlighted_box(), box);
    QVERIFY(bench.result->edit->hasFocus());
}

void BoxTextLinkTest::cursor_highlights_its_box_data()
{
    QTest::addColumn<LayoutMode>("mode");
    QTest::addColumn<QString>("word");  // the cursor goes just before it
    QTest::addColumn<int>("box");

    QTest::newRow("lines: third line is the right column") << LayoutMode::lines << "b1" << 1;
    QTest::newRow("lines: last line") << LayoutMode::lines << "right second" << 3;
    QTest::newRow("lines: inside a word of the second line") << LayoutMode::lines << "second line of" << 2;
    QTest::newRow("paragraphs: second half of a paragraph") << LayoutMode::paragraphs << "a2" << 2;
    QTest::newRow("single: second line") << LayoutMode::single << "b1" << 1;
    QTest::newRow("indent: last line") << LayoutMode::indent << "b2" << 3;
}

void BoxTextLinkTest::cursor_highlights_its_box()
{
    QFETCH(LayoutMode, mode);
    QFETCH(QString, word);
    QFETCH(int, box);
    Bench bench(two_columns(), mode);
    QTextEdit* edit = bench.result->edit;
    const int at = edit->toPlainText().indexOf(word);
    QVERIFY2(at >= 0, qPrintable(edit->toPlainText()));

    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(at);
    edit->setTextCursor(cursor);
    QCOMPARE(bench.preview->highlighted_box(), box);

    // The start of a line and the end of the text.
    if (mode == LayoutMode::lines) {
        cursor.setPosition(edit->toPlainText().indexOf(QLatin1Char('\n')) + 1);
        edit->setTextCursor(cursor);
        QCOMPARE(bench.preview->highlighted_box(), 2);  // the start of a2's line
        cursor.movePosition(QTextCursor::End);
        edit->setTextCursor(cursor);
        QCOMPARE(bench.preview->highlighted_box(), 3);
    }
}

void BoxTextLinkTest::drag_pans_without_choosing()
{
    Bench bench(two_columns(), LayoutMode::lines);
    QVERIFY(QTest::qWaitForWindowExposed(&bench.holder));
    QSignalSpy clicks(bench.preview, &ui::PreviewView::boxClicked);
    const QPoint start = box_centre(*bench.preview, 1);
    QWidget* port = bench.preview->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, start);
    QTest::mouseMove(port, start + QPoint(40, 30));
    QTest::mouseRelease(port, Qt::LeftButton, {}, start + QPoint(40, 30));
    QCOMPARE(clicks.count(), 0);
    QVERIFY(!bench.result->edit->textCursor().hasSelection());

    // A click beside every box chooses nothing either.
    QTest::mouseClick(port, Qt::LeftButton, {}, bench.preview->mapFromScene(QPointF(420, 20)));
    QCOMPARE(clicks.count(), 0);
    QCOMPARE(bench.preview->highlighted_box(), -1);
}

void BoxTextLinkTest::spans_follow_edits()
{
    const engine::OcrOutput output = two_columns();
    Bench bench(output, LayoutMode::lines);
    QVERIFY(QTest::qWaitForWindowExposed(&bench.holder));
    QTextEdit* edit = bench.result->edit;

    // A heading typed above the text moves every line down by one.
    QTextCursor cursor(edit->document());
    cursor.insertText(u8("标题\n"));
    QTest::mouseClick(bench.preview->viewport(), Qt::LeftButton, {}, box_centre(*bench.preview, 3));
    QCOMPARE(selected(*edit), QString::fromStdString(output.lines[3].text));
    QCOMPARE(edit->document()->findBlock(edit->textCursor().selectionStart()).blockNumber(), 4);

    // The right column's top line deleted: its box still lights up, nothing is selected.
    QTest::mouseClick(bench.preview->viewport(), Qt::LeftButton, {}, box_centre(*bench.preview, 1));
    QCOMPARE(selected(*edit), QString::fromStdString(output.lines[1].text));
    edit->textCursor().removeSelectedText();
    cursor = edit->textCursor();
    cursor.movePosition(QTextCursor::Start);
    edit->setTextCursor(cursor);
    QTest::mouseClick(bench.preview->viewport(), Qt::LeftButton, {}, box_centre(*bench.preview, 1));
    QVERIFY(!edit->textCursor().hasSelection());
    QCOMPARE(bench.preview->highlighted_box(), 1);

    // A new output replaces the spans.
    engine::OcrOutput other = output;
    other.lines.erase(other.lines.begin());
    bench.preview->show_boxes(other.lines);
    bench.result->set_output(other);
    QTest::mouseClick(bench.preview->viewport(), Qt::LeftButton, {}, box_centre(*bench.preview, 0));
    QCOMPARE(selected(*edit), QString::fromStdString(other.lines[0].text));
}

void BoxTextLinkTest::no_output_links_nothing()
{
    Bench bench(two_columns(), LayoutMode::lines);
    QVERIFY(QTest::qWaitForWindowExposed(&bench.holder));
    bench.result->clear();
    QCOMPARE(bench.link->line_of_box(0), -1);
    QTest::mouseClick(bench.preview->viewport(), Qt::LeftButton, {}, box_centre(*bench.preview, 0));
    QVERIFY(!bench.result->edit->textCursor().hasSelection());
    // Pasted text in the editor of a cleared result belongs to no box.
    bench.result->edit->setPlainText(QStringLiteral("a1 left top of the page text"));
    QCOMPARE(bench.preview->highlighted_box(), -1);
    QCOMPARE(bench.link->line_at(3), -1);
}

void BoxTextLinkTest::page_range_links_the_last_page()
{
    // Two pages with the same running head at the same place; after a page
    // range the preview shows the last page, whose head is the second one.
    const auto page = [](int number, const std::string& body) {
        engine::OcrOutput out;
        out.width = 800;
        out.height = 240;
        out.page = number;
        out.lines.push_back(view_support::text_line("Chapter One", 0.95, 50, 20, 160, 40));
        out.lines.push_back(view_support::text_line(body, 0.95, 50, 100, 50 + 10.0f * body.size(), 120));
        return out;
    };
    const engine::OcrOutput first = page(0, "the first page body text");
    const engine::OcrOutput last = page(1, "the last page body text");
    const engine::OcrOutput merged = engine::merge_pages({first, last});
    Bench bench(merged, LayoutMode::lines);
    bench.preview->show_boxes(last.lines);
    QVERIFY(QTest::qWaitForWindowExposed(&bench.holder));

    QTest::mouseClick(bench.preview->viewport(), Qt::LeftButton, {}, box_centre(*bench.preview, 0));
    QTextEdit* edit = bench.result->edit;
    QCOMPARE(selected(*edit), QStringLiteral("Chapter One"));
    QCOMPARE(edit->document()->findBlock(edit->textCursor().selectionStart()).blockNumber(), 2);
    // The first page's lines have no box on display.
    QTextCursor cursor(edit->document()->findBlockByNumber(1));
    edit->setTextCursor(cursor);
    QCOMPARE(bench.preview->highlighted_box(), -1);
    cursor = QTextCursor(edit->document()->findBlockByNumber(3));
    edit->setTextCursor(cursor);
    QCOMPARE(bench.preview->highlighted_box(), 1);
}

void BoxTextLinkTest::window_links_recognised_lines()
{
    const std::filesystem::path ready = main_support::path_of(_ready_root);
    const QString png = QDir(_files.path()).filePath(QStringLiteral("three.png"));
    QVERIFY(main_support::text_image({QStringLiteral("KOV 12345"), QStringLiteral("HELLO 678"), QStringLiteral("WORLD 90")},
                                     900, 420)
                .save(png, "PNG"));
    auto window = main_support::ready_window(ready);
    QVERIFY(window);
    window->resize(1600, 1000);
    main_support::load(*window, png);
    QVERIFY(main_support::wait_state(*window, ui::WindowState::loaded));
    window->start_recognition();
    QVERIFY(main_support::wait_state(*window, ui::WindowState::done));
    const engine::OcrOutput output = *window->current_output();
    QCOMPARE(output.lines.size(), std::size_t{3});
    QCOMPARE(window->preview->box_lines().size(), std::size_t{3});

    // The user clicks the second box: its text is selected in the result.
    QTest::mouseClick(window->preview->viewport(), Qt::LeftButton, {}, box_centre(*window->preview, 1));
    QTextEdit* edit = window->result->edit;
    QCOMPARE(selected(*edit), QString::fromStdString(output.lines[1].text));
    QCOMPARE(edit->document()->findBlock(edit->textCursor().selectionStart()).blockNumber(), 1);
    QCOMPARE(window->preview->highlighted_box(), 1);
    main_support::shoot(*window, QStringLiteral("link_box_selects_text"));

    // The cursor put on the third line lights the third box.
    QTextCursor cursor(edit->document()->findBlockByNumber(2));
    cursor.movePosition(QTextCursor::Right);
    edit->setTextCursor(cursor);
    QCOMPARE(window->preview->highlighted_box(), 2);

    // Overlay off: no box to click; on again, the link is back.
    QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    QVERIFY(window->preview->box_lines().empty());
    QCOMPARE(window->preview->highlighted_box(), -1);
    QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    QTest::mouseClick(window->preview->viewport(), Qt::LeftButton, {}, box_centre(*window->preview, 0));
    QCOMPARE(selected(*edit), QString::fromStdString(output.lines[0].text));
}

void BoxTextLinkTest::window_follows_the_reading_order_of_columns_data()
{
    QTest::addColumn<LayoutMode>("mode");
    QTest::addColumn<int>("block");  // the editor line of the right column's top line

    QTest::newRow("保留换行: after the left column") << LayoutMode::lines << 4;
    QTest::newRow("单栏: second from the top") << LayoutMode::single << 1;
}

void BoxTextLinkTest::window_follows_the_reading_order_of_columns()
{
    QFETCH(LayoutMode, mode);
    QFETCH(int, block);
    // A page of two columns of running text, four lines each.
    QImage page(1100, 300, QImage::Format_RGB888);
    page.fill(Qt::white);
    {
        QPainter painter(&page);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(Qt::black);
        const char* left[] = {"The left column starts here", "and runs on with its words", "down to the third line of",
                              "its text before it ends 111"};
        const char* right[] = {"The right column 333 starts", "beside it and goes on down", "to the third line of this",
                               "column before it ends too"};
        for (int i = 0; i < 4; ++i) {
            painter.drawText(30, 60 + 50 * i, QString::fromLatin1(left[i]));
            painter.drawText(580, 60 + 50 * i, QString::fromLatin1(right[i]));
        }
    }
    const QString png = QDir(_files.path()).filePath(QStringLiteral("columns.png"));
    QVERIFY(page.save(png, "PNG"));
    const std::filesystem::path ready = main_support::path_of(_ready_root);
    auto window = main_support::ready_window(ready);
    QVERIFY(window);
    window->resize(1600, 1000);
    window->result->set_layout_mode(mode);
    main_support::load(*window, png);
    QVERIFY(main_support::wait_state(*window, ui::WindowState::loaded));
    window->start_recognition();
    QVERIFY(main_support::wait_state(*window, ui::WindowState::done));
    const std::vector<engine::TextLine>& boxes = window->preview->box_lines();
    QVERIFY2(boxes.size() == 8, qPrintable(edit_text(*window)));
    int right_top = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (QString::fromStdString(boxes[i].text).contains(QStringLiteral("333"))) right_top = static_cast<int>(i);
    }
    QVERIFY(right_top >= 0);

    QTest::mouseClick(window->preview->viewport(), Qt::LeftButton, {}, box_centre(*window->preview, right_top));
    QTextEdit* edit = window->result->edit;
    QCOMPARE(selected(*edit), QString::fromStdString(boxes[static_cast<std::size_t>(right_top)].text));
    QVERIFY2(edit->document()->findBlock(edit->textCursor().selectionStart()).blockNumber() == block,
             qPrintable(edit->toPlainText()));

    // And back: the cursor on that editor line lights that box.
    QTextCursor cursor(edit->document()->findBlockByNumber(block));
    edit->setTextCursor(cursor);
    QCOMPARE(window->preview->highlighted_box(), right_top);
}

int main(int argc, char** argv)
{
    // The program's own application object: style, look, translation.
    int result = 0;
    {
        ui::DesktopApplication app(argc, argv);
        BoxTextLinkTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    return main_support::end_process(result);
}

#include "box_text_link_test.moc"
