// The main window with PDF documents and the export dialog, driven as a user
// drives them, with the real widgets, the real worker and a ready pack built
// from the test models: a 12-page document (labels, boxes, stepping, the run
// button on one page, page ranges and their cancel), a document without
// pages, and the save dialog of the export (its proposal, filters and the
// file the chosen filter writes).
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QLineEdit>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "main_support.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"
#include "ui/preview_view.h"
#include "ui/result_panel.h"
#include "ui/run_badge.h"

namespace fs = std::filesystem;
using main_support::BoxWatcher;
using main_support::drain_worker;
using main_support::load;
using main_support::path_of;
using main_support::RUN_TIMEOUT_MS;
using main_support::shoot;
using main_support::wait_state;
using ui::MainWindow;
using ui::WindowState;

namespace {

// Exercises the main window on PDF documents and its export, by clicking the widgets and comparing
// their texts, states and written files. Shared inputs are made once in initTestCase; helpers then
// hand each test a fresh window, often with the 12-page report already on page 1. Work runs in the
// background, so a check straight after a click sees the immediate reaction, and wait_state has to
// come before results are read. Controls count pages from 1, while targets and outputs count from
// 0. Export tests must start answer_save_dialog before clicking the export button, since the
// dialog blocks that click until it is answered.
QString u8(const char* text) { return QString::fromUtf8(text); }

// The tests compare these texts for equality, so a changed wording in the window has to be changed
// here too.
const QString HINT_LOADED = u8("已载入，点「开始识别」");
const QString HINT_CANCELLED = u8("已取消识别。");
const QString ALL_CAPTION = u8("识别所选页");
const QString CANCEL_CAPTION = u8("取消识别");
const QString RUN_CAPTION = u8("开始识别");
constexpr int PAGES = 12;

// The text on page `page` (1-based): a number that no other page shows.
QString page_marker(int page) { return QString::number(page * 10101); }

// Goes through UTF-8 and not the platform's narrow encoding, so non-ASCII names survive the
// conversion.
QString path_text(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

// A PDF whose catalogue holds an empty page tree.
const char* const NO_PAGES_PDF =
    "%PDF-1.4\n"
    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
    "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
    "trailer\n<< /Root 1 0 R /Size 3 >>\n%%EOF\n";

// What the save dialog showed, and what the test answered.
struct SaveDialogSeen {
    // Also the guard that keeps the first sight of the dialog from being overwritten on later
    // ticks.
    bool shown = false;
    QString title;
    QString proposal;  // the selected file, full path
    QStringList filters;
};

// Answers the next save dialog from the event loop: chooses `filter` and
// types the file `chosen`, or cancels when `chosen` is empty. The dialog lists
// its folder in the background and may still reset the typed name meanwhile,
// so the choice is made again until the dialog reports it (for a while).
void answer_save_dialog(SaveDialogSeen& seen, const QString& filter, const QString& chosen) {
    // Returns at once and leaves the work to a timer, because the dialog does not exist yet.
    // `seen` is captured by reference, so the caller's object has to live until the dialog has
    // closed.
    auto* timer = new QTimer;
    timer->setInterval(20);
    // The captures of this lambda are const, so the counter sits behind a pointer that can still
    // be incremented through.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, &seen, filter, chosen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (!dialog || !dialog->isVisible()) continue;
            // Recorded before the first attempt to type anything; later the selection would show
            // the test's own file instead of the program's proposal.
            if (!seen.shown) {
                seen.shown = true;
                seen.title = dialog->windowTitle();
                seen.proposal = dialog->selectedFiles().value(0);
                seen.filters = dialog->nameFilters();
            }
            // File and filter must both have settled. Accepting with one of them still old would
            // write another name or another format.
            const bool chosen_now =
                dialog->selectedFiles().value(0) == chosen && dialog->selectedNameFilter() == filter;
            // An empty choice cancels on the first tick and, by short circuit, is not counted.
            // Otherwise the 201st tick gives up, about 4 seconds at 20 ms each, so a dialog that
            // refuses the choice ends in a failed test and not in a hang.
            if (chosen.isEmpty() || ++*tries > 200) {
                dialog->reject();
            } else if (!chosen_now) {
                // The name goes in last, because changing the filter or the folder can alter what
                // the name field holds.
                dialog->selectNameFilter(filter);
                dialog->setDirectory(QFileInfo(chosen).path());
                // This is the object name of the line edit inside Qt's own file dialog. A native
                // dialog has no such child; then nothing is typed and the tries run out.
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                    edit->setText(QFileInfo(chosen).fileName());
                }
                // The timer stays alive here, so the next tick checks whether the dialog has taken
                // the choice over.
                return;
            } else {
                // The cast changes just the access; accept is virtual, so the file dialog's own
                // version still runs.
                static_cast<QDialog*>(dialog)->accept();  // public in QDialog
            }
            // Reached after accept or reject. The timer is in the middle of its own signal, so it
            // is deleted later from the event loop and not on the spot.
            timer->deleteLater();
            return;
        }
    });
    timer->start();
}

}  // namespace

class MainPagesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    QTemporaryDir _home;
    fs::path _ready;
    QString _pdf;  // report.pdf, 12 pages
    QString _scanned_pdf;  // scanned.pdf, 3 pages of pictures
    QString _scan_png;

    std::unique_ptr<MainWindow> ready_window() { return main_support::ready_window(_ready); }

    // A ready window with report.pdf open on page 1.
    std::unique_ptr<MainWindow> window_with_pdf() {
        auto window = ready_window();
        if (!window) return nullptr;
        window->load_pdf(kov::path_from_utf8(_pdf.toStdString()));
        // A null pointer reports the timeout to the caller's QVERIFY; the macro itself returns
        // without a value and cannot be used in a function with a result.
        if (!wait_state(*window, WindowState::loaded)) return nullptr;
        return window;
    }

    // Previews page `page` (1-based) through the page box.
    static bool go_to_page(MainWindow& window, int page) {
        // The box clamps to its range, so a page beyond the document ends on another page and the
        // comparison below returns false. For page 7 the target must be 6 at once, and only then
        // is the preview waited for.
        window.page_spin->setValue(page);
        return window.target() && window.target()->page == page - 1 && wait_state(window, WindowState::loaded);
    }

private slots:
    void initTestCase();
    void twelve_page_document();
    void step_at_both_ends();
    void run_button_on_page_seven();
    void page_change_drops_old_result();
    void range_three_to_five();
    void range_export();
    void range_cancel_after_first_page();
    void run_button_cancel_ends_range();
    void failure_ends_range();
    void document_without_pages();
    void export_dialog_data();
    void export_dialog();
    void export_searchable_pdf_data();
    void export_searchable_pdf();
};

void MainPagesTest::initTestCase() {
    // Qt's own file dialog, as on Linux: the tests answer dialogs through
    // its widgets, which the system's dialog on Windows does not have (and
    // a native dialog closed from code reports that it was accepted).
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    _ready = path_of(_ready_root);
    // The save dialog starts in the home folder: one of the test's own.
    QVERIFY(_home.isValid());
    qputenv("HOME", _home.path().toUtf8());
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QStringList texts;
    for (int page = 1; page <= PAGES; ++page) texts << QStringLiteral("PAGE %1").arg(page_marker(page));
    _pdf = path_text(path_of(_files) / "report.pdf");
    QVERIFY(main_support::write_pdf(_pdf, texts));
    // The same pages as pictures only, as a scanner writes them.
    _scanned_pdf = path_text(path_of(_files) / "scanned.pdf");
    {
        QPdfWriter writer(_scanned_pdf);
        writer.setPageSize(QPageSize(QSizeF(320, 80), QPageSize::Point));
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setResolution(144);
        QPainter painter(&writer);
        for (int page = 1; page <= 3; ++page) {
            if (page > 1) writer.newPage();
            painter.drawImage(QRectF(0, 0, 640, 160),
                              main_support::text_image({QStringLiteral("PAGE %1").arg(page_marker(page))}, 640, 160));
        }
    }
    _scan_png = path_text(path_of(_files) / "scan.page1.png");
    QVERIFY(main_support::text_image({QStringLiteral("KOV 12345")}, 640, 160).save(_scan_png, "PNG"));
}

void MainPagesTest::twelve_page_document() {
    auto window = ready_window();
    QVERIFY(window);
    QVERIFY(main_support::open_pdf(*window, _pdf));

    QCOMPARE(window->lbl_file->text(), u8("report.pdf · 共 12 页"));
    QCOMPARE(window->page_spin->text(), u8("第 1 页"));
    QCOMPARE(window->page_spin->maximum(), PAGES);
    QCOMPARE(window->lbl_pages->text(), u8("/ 12 页"));
    QCOMPARE(window->range_from->text(), u8("第 1 页"));
    QCOMPARE(window->range_from->maximum(), PAGES);
    QCOMPARE(window->range_to->text(), u8("12 页"));
    QCOMPARE(window->range_to->maximum(), PAGES);
    // Read before the event loop has delivered the preview: the page controls are filled in
    // already while page 1 is still being loaded.
    QCOMPARE(window->hint->text(), u8("载入第 1 页…"));
    QVERIFY(window->preview->badge->isVisible());
    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->hint->text(), HINT_LOADED);
    QVERIFY(window->preview->has_image());

    // The nine controls show from left to right in their order.
    QCOMPARE(window->_nav_widgets.size(), std::size_t{9});
    // Positions are taken in window coordinates, so controls with different parents can be
    // compared.
    const auto left_of = [&window](const QWidget* widget) { return widget->mapTo(window.get(), QPoint()).x(); };
    // Starts at the last pixel column of the file label. With x = 10 and width 100 that is 109, so
    // the first control has to begin at 110 or later; after that, left edges are compared with
    // left edges.
    int left = left_of(window->lbl_file) + window->lbl_file->width() - 1;
    for (QWidget* widget : window->_nav_widgets) {
        QVERIFY(widget->isVisible());
        QVERIFY2(left_of(widget) > left, qPrintable(widget->metaObject()->className()));
        left = left_of(widget);
    }
    // On page 3 the row reads as the user sees it.
    QVERIFY(go_to_page(*window, 3));
    QCOMPARE(window->page_spin->text(), u8("第 3 页"));
    QCOMPARE(window->btn_all->text(), ALL_CAPTION);
    QVERIFY(window->btn_all->isEnabled());
    shoot(*window, QStringLiteral("main_pdf_page3"));

    // Opening an image ends PDF mode and empties the preview until it arrives.
    load(*window, _scan_png);
    for (QWidget* widget : window->_nav_widgets) QVERIFY(!widget->isVisible());
    QVERIFY(!window->preview->has_image());
    QCOMPARE(window->lbl_file->text(), QStringLiteral("scan.page1.png"));
    QVERIFY(wait_state(*window, WindowState::loaded));
}

void MainPagesTest::step_at_both_ends() {
    auto window = window_with_pdf();
    QVERIFY(window);
    // The job number shows whether anything was submitted: it has to stay the same when a click
    // does nothing.
    const engine::JobId job = window->current_job();

    // "上一页" on the first page: no change, nothing submitted.
    QTest::mouseClick(window->btn_prev, Qt::LeftButton);
    QCOMPARE(window->page_spin->value(), 1);
    QCOMPARE(window->current_job(), job);
    QCOMPARE(window->hint->text(), HINT_LOADED);

    QTest::mouseClick(window->btn_next, Qt::LeftButton);
    // Caught between the click and the arrival of the page; after the wait the hint would be the
    // loaded one again.
    QCOMPARE(window->hint->text(), u8("载入第 2 页…"));
    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->target()->page, 1);

    // The other end is tested the same way: "next" on page 12 leaves page, job and hint alone, and
    // "previous" goes to 11.
    QVERIFY(go_to_page(*window, PAGES));
    const engine::JobId last = window->current_job();
    QTest::mouseClick(window->btn_next, Qt::LeftButton);
    QCOMPARE(window->page_spin->value(), PAGES);
    QCOMPARE(window->current_job(), last);
    QCOMPARE(window->hint->text(), HINT_LOADED);
    QTest::mouseClick(window->btn_prev, Qt::LeftButton);
    QCOMPARE(window->hint->text(), u8("载入第 11 页…"));
    QVERIFY(wait_state(*window, WindowState::loaded));
}

void MainPagesTest::run_button_on_page_seven() {
    auto window = window_with_pdf();
    QVERIFY(window);
    QVERIFY(go_to_page(*window, 7));

    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QCOMPARE(window->state(), WindowState::running);
    // The casts give the list one element type, since it mixes buttons and spin boxes.
    for (QWidget* control : {static_cast<QWidget*>(window->btn_prev), static_cast<QWidget*>(window->btn_next),
                             static_cast<QWidget*>(window->page_spin), static_cast<QWidget*>(window->range_from),
                             static_cast<QWidget*>(window->range_to), static_cast<QWidget*>(window->btn_all)}) {
        // A page change during the run would move the target away from the page being recognised,
        // so the navigation is locked until the result is in.
        QVERIFY2(!control->isEnabled(), control->metaObject()->className());
    }
    QVERIFY(wait_state(*window, WindowState::done));

    const engine::OcrOutput& output = *window->current_output();
    // Page 7 of the controls is page 6 in the output.
    QCOMPARE(output.page, std::optional<int>(6));
    const QString text = window->result->edit->toPlainText();
    QVERIFY2(text.contains(page_marker(7)), qPrintable(text));
    // The neighbours are ruled out too, which catches a page index that is off by one.
    for (int page : {6, 8}) QVERIFY2(!text.contains(page_marker(page)), qPrintable(text));
    QVERIFY(window->hint->text().endsWith(u8(" · 第 7 页")));
    QCOMPARE(window->hint->text(), u8("完成 · %1 ms · 第 7 页").arg(output.total_ms()));
    // One outline is drawn per recognised line.
    QCOMPARE(window->preview->box_items().size(), static_cast<qsizetype>(output.lines.size()));
    QVERIFY(window->page_spin->isEnabled());
    QVERIFY(window->btn_all->isEnabled());
    shoot(*window, QStringLiteral("main_pdf_page7_result"));
}

void MainPagesTest::page_change_drops_old_result() {
    auto window = window_with_pdf();
    QVERIFY(window);
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    const QString text = window->result->edit->toPlainText();
    QVERIFY(text.contains(page_marker(1)));
    QVERIFY(window->result->stat->text() != u8("—"));

    // Page 1's text does not stand beside page 2: nothing to copy, and the
    // export offers only the whole document.
    QTest::mouseClick(window->btn_next, Qt::LeftButton);
    QCOMPARE(window->result->stat->text(), u8("—"));
    QCOMPARE(window->result->edit->toPlainText(), QString());
    QVERIFY(!window->result->btn_copy->isEnabled());
    QVERIFY(!window->current_output().has_value());
    QVERIFY(wait_state(*window, WindowState::loaded));
    // Browsing only previews.
    QVERIFY(drain_worker(*window));
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->hint->text(), HINT_LOADED);
    QCOMPARE(window->result->edit->toPlainText(), QString());
    QCOMPARE(window->preview->box_items().size(), 0);
}

void MainPagesTest::range_three_to_five() {
    auto window = window_with_pdf();
    QVERIFY(window);
    // The start pulls the end up with it; an end below the start is left
    // and refused at the button.
    window->range_to->setValue(2);
    window->range_from->setValue(4);
    QCOMPARE(window->range_to->value(), 4);
    window->range_to->setValue(3);
    QCOMPARE(window->range_from->value(), 4);
    // Together with the unchanged state, an equal job number proves that the refused range
    // submitted nothing.
    const engine::JobId job = window->current_job();
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QCOMPARE(window->hint->text(), u8("识别范围无效：起始页不能大于结束页。"));
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->current_job(), job);

    window->range_from->setValue(3);
    window->range_to->setValue(5);

    // The hint and card caption right after each handled result and progress.
    QStringList hints;
    QStringList captions;
    // The queued connection runs this from the event loop after the signal has been sent, so it
    // reads the texts the window has set for that page and not those of the page before.
    connect(window->bridge(), &ui::Bridge::done, window.get(),
            [&] {
                hints << window->hint->text();
                captions << window->preview->badge->text->text();
            },
            Qt::QueuedConnection);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    // Both texts are set by the click itself, before any page is done.
    QCOMPARE(window->hint->text(), u8("正在识别第 3~5 页…"));
    QCOMPARE(window->preview->badge->text->text(), u8("逐页识别"));
    QVERIFY(window->preview->badge->isVisible());
    QCOMPARE(window->btn_all->text(), CANCEL_CAPTION);
    QVERIFY(window->btn_all->isEnabled());
    // The range button is the one cancel; the run button rests.
    QCOMPARE(window->btn_run->text(), RUN_CAPTION);
    QVERIFY(!window->btn_run->isEnabled());
    QVERIFY(!window->range_from->isEnabled());
    QVERIFY(!window->page_spin->isEnabled());
    QVERIFY(wait_state(*window, WindowState::done));

    const engine::OcrOutput& merged = *window->current_output();
    // A merged result belongs to no single page, so the field is empty rather than 2 or 4.
    QVERIFY(!merged.page.has_value());
    // Three pages give three results, but the last one shows the final time in place of "3/3".
    // That time is the merged total, not the last page's.
    QCOMPARE(hints, (QStringList{u8("已完成 1/3 页"), u8("已完成 2/3 页"), u8("完成 · %1 ms").arg(merged.total_ms())}));
    // Percentages are cut and not rounded: 2 of 3 is 66.6, shown as 66. The third caption is left
    // out of the comparison.
    QCOMPARE(captions.mid(0, 2), (QStringList{u8("已完成 1/3 页 · 33%"), u8("已完成 2/3 页 · 66%")}));
    QCOMPARE(window->hint->text(), hints.last());
    QCOMPARE(window->btn_all->text(), ALL_CAPTION);
    QCOMPARE(window->progress->value(), 100);

    const QString text = window->result->edit->toPlainText();
    const qsizetype at3 = text.indexOf(page_marker(3));
    const qsizetype at4 = text.indexOf(page_marker(4));
    const qsizetype at5 = text.indexOf(page_marker(5));
    // The first position must be found, and the rising order then implies that the other two were
    // found as well, since a miss gives -1.
    QVERIFY2(at3 >= 0 && at3 < at4 && at4 < at5, qPrintable(text));
    for (int page : {1, 2, 6}) QVERIFY2(!text.contains(page_marker(page)), qPrintable(text));
    // The statistics describe all three pages; the outlines only the last one.
    QCOMPARE(window->result->stat->text(), ui::ResultPanel::stat_text(merged));
    // At least one line per page is needed for the next comparison to mean anything: the outlines
    // must be fewer than the lines of all three pages.
    QVERIFY(merged.lines.size() >= 3);
    QVERIFY(!window->preview->box_items().isEmpty());
    QVERIFY(window->preview->box_items().size() < static_cast<qsizetype>(merged.lines.size()));
    // A toggle keeps to the page on display.
    const qsizetype shown = window->preview->box_items().size();
    QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    QCOMPARE(window->preview->box_items().size(), 0);
    QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    QCOMPARE(window->preview->box_items().size(), shown);
    shoot(*window, QStringLiteral("main_pdf_range_result"));
}

void MainPagesTest::range_export() {
    auto window = window_with_pdf();
    QVERIFY(window);
    window->range_from->setValue(3);
    window->range_to->setValue(5);
    std::vector<engine::OcrOutput> pages;
    connect(window->bridge(), &ui::Bridge::done, window.get(),
            [&](quint64, const engine::OcrOutput& output) { pages.push_back(output); });
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    QCOMPARE(pages.size(), std::size_t{3});
    std::size_t lines = 0;
    engine::OcrOutput times;  // the stage times of the three pages summed
    for (const engine::OcrOutput& page : pages) {
        lines += page.lines.size();
        for (std::size_t i = 0; i < times.elapse.size(); ++i) times.elapse[i] += page.elapse[i];
    }

    // Markdown: the size of the first page, the lines and the time of all three.
    QTemporaryDir out;
    const fs::path md =
        main_support::export_and_wait(*window, path_of(out) / "range.md", QStringLiteral("Markdown (*.md)"));
    QFile md_file(path_text(md));
    QVERIFY(md_file.open(QIODevice::ReadOnly));
    const QString md_body = QString::fromUtf8(md_file.readAll());
    const QString expected = u8("# 识别结果\n\n- 模型包：v4-ch\n- 图幅：%1 x %2\n- 行数：%3\n- 耗时：%4 ms\n\n")
                                 .arg(pages.front().width)
                                 .arg(pages.front().height)
                                 .arg(lines)
                                 .arg(times.total_ms()) +
                             window->result->edit->toPlainText();
    QCOMPARE(md_body, main_support::with_line_breaks(expected));

    // JSON: the merged record, without a page, every line of the three pages in order.
    const fs::path json =
        main_support::export_and_wait(*window, path_of(out) / "range.json", QStringLiteral("JSON (*.json)"));
    QFile json_file(path_text(json));
    QVERIFY(json_file.open(QIODevice::ReadOnly));
    const QByteArray json_bytes = json_file.readAll();
    const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json_bytes.toStdString());
    QVERIFY(parsed.at("page").is_null());
    QCOMPARE(parsed.at("size").at("width").get<int>(), pages.front().width);
    QCOMPARE(parsed.at("lines").size(), lines);
    std::size_t at = 0;
    for (const engine::OcrOutput& page : pages) {
        for (const engine::TextLine& line : page.lines) {
            QCOMPARE(parsed.at("lines").at(at).at("text").get<std::string>(), line.text);
            QVERIFY(parsed.at("lines").at(at).at("page").is_null());
            ++at;
        }
    }
    QVERIFY(!json_bytes.endsWith('\n'));
    QVERIFY(json_bytes.startsWith(main_support::with_line_breaks(QStringLiteral("{\n  \"pack\": \"v4-ch\",\n  \"page\": null,\n")).toUtf8()));
}

void MainPagesTest::range_cancel_after_first_page() {
    auto window = window_with_pdf();
    QVERIFY(window);
    window->range_from->setValue(3);
    window->range_to->setValue(5);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    // The first page's result makes the output appear while the range still has pages to go, which
    // is the moment to cancel.
    QVERIFY(QTest::qWaitFor([&] { return window->current_output().has_value(); }, RUN_TIMEOUT_MS));

    // The same button that started the range now cancels it, and the window is back in the loaded
    // state before the worker has reacted.
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->hint->text(), HINT_CANCELLED);
    QCOMPARE(window->btn_all->text(), ALL_CAPTION);
    QCOMPARE(window->btn_run->text(), u8("开始识别"));
    const QString kept = window->result->edit->toPlainText();
    QVERIFY2(kept.contains(page_marker(3)), qPrintable(kept));
    // Page 4 is deliberately not asserted: its result can come in between the wait and the click.
    QVERIFY2(!kept.contains(page_marker(5)), qPrintable(kept));

    // Results of the cancelled job may still be on their way. After draining, the text, state and
    // hint must be as they were, so late ones were dropped.
    QVERIFY(drain_worker(*window));
    QCOMPARE(window->result->edit->toPlainText(), kept);
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->hint->text(), HINT_CANCELLED);
}

void MainPagesTest::run_button_cancel_ends_range() {
    auto window = window_with_pdf();
    QVERIFY(window);
    // The range was not touched, so it covers all 12 pages and leaves ample time to cancel.
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QCOMPARE(window->btn_all->text(), CANCEL_CAPTION);
    // One cancel only: the run button rests during a range, Ctrl+R too.
    QVERIFY(!window->btn_run->isEnabled());
    QCOMPARE(window->btn_run->text(), RUN_CAPTION);
    // The shortcut is a second way to the run action; if it got through, it would cancel the range
    // or start another job.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(window->state(), WindowState::running);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->hint->text(), HINT_CANCELLED);
    QCOMPARE(window->btn_all->text(), ALL_CAPTION);

    // The range is over: the next run of the page on display is presented as
    // that page's own result, and the range button starts a range again.
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    // A flag left over from the range would show here as an output without a page or as a hint
    // without the page number.
    QCOMPARE(window->current_output()->page, std::optional<int>(0));
    QVERIFY(window->hint->text().endsWith(u8(" · 第 1 页")));
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    // The test ends with this range still in progress, so the window is also destroyed in the
    // middle of a run.
    QCOMPARE(window->state(), WindowState::running);
    QCOMPARE(window->btn_all->text(), CANCEL_CAPTION);
}

void MainPagesTest::failure_ends_range() {
    auto window = window_with_pdf();
    QVERIFY(window);
    // A short range: the reported failure is not the worker's own, so the
    // range job still runs to its end before the next run starts.
    window->range_from->setValue(1);
    window->range_to->setValue(2);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    // Built before the failure is reported, so it is there to note and close the message box.
    BoxWatcher watcher;
    // A failure of the range job, as the worker reports one.
    emit window->bridge()->failed(window->current_job(), u8("第 2 页渲染失败"));
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), std::size_t{1}, RUN_TIMEOUT_MS);
    QCOMPARE(watcher.boxes()[0].title, u8("识别失败"));
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->btn_all->text(), ALL_CAPTION);
    QVERIFY(window->btn_all->isEnabled());

    // After the failure a normal run must work and give page 1 as its own result, not as a further
    // page of the range.
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    QCOMPARE(window->current_output()->page, std::optional<int>(0));
}

void MainPagesTest::document_without_pages() {
    const QString file = main_support::write_file(path_of(_files) / "empty.pdf", NO_PAGES_PDF);
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _scan_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    BoxWatcher watcher;
    QVERIFY(main_support::open_pdf(*window, file));
    if (!watcher.boxes().empty()) QSKIP("MuPDF does not open a document without pages");

    QCOMPARE(window->lbl_file->text(), u8("empty.pdf · 共 0 页"));
    QCOMPARE(window->lbl_pages->text(), u8("/ 0 页"));
    for (QSpinBox* box : {window->page_spin, window->range_from, window->range_to}) {
        QCOMPARE(box->value(), 1);
        QCOMPARE(box->maximum(), 1);
    }
    // Nothing can run on it, and it says so in Chinese instead of failing on
    // a first page that does not exist.
    QVERIFY(drain_worker(*window));
    QCOMPARE(watcher.boxes().size(), std::size_t{0});
    QCOMPARE(window->hint->text(), u8("empty.pdf 里没有页面，没有可识别的内容。"));
    QCOMPARE(window->state(), WindowState::empty);
    QVERIFY(!window->target().has_value());
    QVERIFY(!window->preview->has_image());
    for (QWidget* control : std::initializer_list<QWidget*>{window->btn_prev, window->btn_next, window->page_spin,
                                                            window->range_from, window->range_to, window->btn_all,
                                                            window->btn_run, window->result->btn_export}) {
        QVERIFY2(!control->isEnabled(), control->metaObject()->className());
    }
}

void MainPagesTest::export_dialog_data() {
    QTest::addColumn<QString>("source");    // "image", "pdf page 4" or "pasted text"
    // The file name proposed in the source's folder (the home folder for
    // pasted text, which has no file).
    QTest::addColumn<QString>("proposal");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("chosen");    // empty: the dialog is cancelled
    QTest::addColumn<QString>("written");   // file name
    QTest::addColumn<QString>("start");     // the body starts so

    QTest::newRow("file name with dots, markdown into .doc")
        << "image" << "scan.page1.txt" << "Markdown (*.md)" << "notes.doc" << "notes.doc.md"
        << u8("# 识别结果\n\n- 模型包：v4-ch\n- 图幅：640 x 160\n- 行数：");
    QTest::newRow("pdf page 4, json") << "pdf page 4" << "report.txt" << "JSON (*.json)" << "page4.json"
                                      << "page4.json" << u8("{\n  \"pack\": \"v4-ch\",\n  \"page\": 3,");
    QTest::newRow("pasted text, json") << "pasted text" << u8("未打开文件.txt") << "JSON (*.json)" << "pasted.json"
                                       << "pasted.json" << u8("{\n  \"text\": \"来自别处的文字\"\n}");
    QTest::newRow("pasted text, plain") << "pasted text" << u8("未打开文件.txt") << u8("纯文本 (*.txt)")
                                        << "pasted" << "pasted.txt" << u8("来自别处的文字");
    QTest::newRow("cancelled") << "image" << "scan.page1.txt" << "Markdown (*.md)" << QString() << QString()
                               << QString();
}

void MainPagesTest::export_dialog() {
    QFETCH(QString, source);
    QFETCH(QString, proposal);
    QFETCH(QString, filter);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(QString, start);

    auto window = ready_window();
    QVERIFY(window);
    if (source == QLatin1String("image")) {
        load(*window, _scan_png);
        QVERIFY(wait_state(*window, WindowState::loaded));
        QTest::mouseClick(window->btn_run, Qt::LeftButton);
        QVERIFY(wait_state(*window, WindowState::done));
    } else if (source == QLatin1String("pdf page 4")) {
        window->load_pdf(kov::path_from_utf8(_pdf.toStdString()));
        QVERIFY(wait_state(*window, WindowState::loaded));
        QVERIFY(go_to_page(*window, 4));
        QTest::mouseClick(window->btn_run, Qt::LeftButton);
        QVERIFY(wait_state(*window, WindowState::done));
    } else {
        auto* data = new QMimeData;
        data->setText(u8("来自别处的文字"));
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::mouseClick(window->btn_paste, Qt::LeftButton);
        QCOMPARE(window->lbl_file->text(), u8("未打开文件"));
    }
    const QString hint_before = window->hint->text();

    QTemporaryDir out;
    SaveDialogSeen seen;
    answer_save_dialog(seen, filter, chosen.isEmpty() ? QString() : QDir(out.path()).filePath(chosen));
    QTest::mouseClick(window->result->btn_export, Qt::LeftButton);
    QVERIFY(seen.shown);
    QCOMPARE(seen.title, u8("导出识别结果"));
    const QString folder = source == QLatin1String("pasted text") ? QDir::homePath() : _files.path();
    QCOMPARE(seen.proposal, QDir(folder).filePath(proposal));
    QStringList filters{u8("纯文本 (*.txt)"), QStringLiteral("Markdown (*.md)"), QStringLiteral("JSON (*.json)"),
                        u8("可搜索 PDF (*.pdf)")};
    if (source == QLatin1String("pdf page 4")) filters << u8("可搜索 PDF，整个文档 (*.pdf)");
    QCOMPARE(seen.filters, filters);
    if (chosen.isEmpty()) {
        QCOMPARE(window->hint->text(), hint_before);
        QVERIFY(QDir(out.path()).isEmpty());
        return;
    }

    // Written by an export job: the hint tells when the file is there.
    QTRY_COMPARE_WITH_TIMEOUT(window->hint->text(), u8("已导出 %1").arg(written), RUN_TIMEOUT_MS);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{written});
    QFile file(QDir(out.path()).filePath(written));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    const QString body = QString::fromUtf8(bytes);
    QVERIFY2(body.startsWith(main_support::with_line_breaks(start)), qPrintable(body));
    QVERIFY(!body.endsWith(QLatin1Char('\n')));
    if (filter.startsWith(QLatin1String("Markdown"))) {
        QVERIFY2(body.endsWith(main_support::with_line_breaks(QStringLiteral(" ms\n\n") + window->result->edit->toPlainText())),
                 qPrintable(body));
    }

    // The next export opens where the last one went.
    SaveDialogSeen again;
    answer_save_dialog(again, filter, QString());
    QTest::mouseClick(window->result->btn_export, Qt::LeftButton);
    QVERIFY(again.shown);
    QCOMPARE(QFileInfo(again.proposal).absolutePath(), QFileInfo(out.path()).absoluteFilePath());
}

namespace {

// What poppler reads from a written PDF: its page count and each page's text
// without white space.
QStringList pdf_page_texts(const QString& file) {
    const QString out = QString::fromUtf8(main_support::poppler(QStringLiteral("pdfinfo"), {file}).value_or(QByteArray()));
    const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
    const int count = pages.match(out).captured(1).toInt();
    QStringList texts;
    for (int page = 1; page <= count; ++page) {
        const auto text = main_support::poppler(
            QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"),
                                          QString::number(page), QStringLiteral("-l"), QString::number(page), file,
                                          QStringLiteral("-")});
        texts << QString::fromUtf8(text.value_or(QByteArray())).remove(QRegularExpression(QStringLiteral("\\s")));
    }
    return texts;
}

}  // namespace

void MainPagesTest::export_searchable_pdf_data() {
    // "image", "report page 4", "scan range 2-3", "scan", "fresh scan" (nothing recognised)
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("pages");    // what poppler reads from each page of the file
    QTest::addColumn<QString>("with_text");    // the pages the hint names as already having text

    QTest::newRow("image: one page") << "image" << u8("可搜索 PDF (*.pdf)") << QStringList{QStringLiteral("KOV12345")}
                                     << "";
    // report.pdf's pages carry their own text: kept as poppler reads it in
    // the source ("=4": page 4 of report.pdf), and no layer is added.
    QTest::newRow("text page on display") << "report page 4" << u8("可搜索 PDF (*.pdf)") << QStringList{"=4"} << "4";
    QTest::newRow("scan, the range's pages") << "scan range 2-3" << u8("可搜索 PDF (*.pdf)")
                                             << QStringList{QStringLiteral("PAGE") + page_marker(2),
                                                            QStringLiteral("PAGE") + page_marker(3)}
                                             << "";
    QTest::newRow("scan, whole document from one page")
        << "scan" << u8("可搜索 PDF，整个文档 (*.pdf)")
        << QStringList{QStringLiteral("PAGE") + page_marker(1), QStringLiteral("PAGE") + page_marker(2),
                       QStringLiteral("PAGE") + page_marker(3)}
        << "";
    // Straight after opening: the export button offers the whole document.
    QTest::newRow("scan, whole document before any page is read")
        << "fresh scan" << u8("可搜索 PDF，整个文档 (*.pdf)")
        << QStringList{QStringLiteral("PAGE") + page_marker(1), QStringLiteral("PAGE") + page_marker(2),
                       QStringLiteral("PAGE") + page_marker(3)}
        << "";
}

void MainPagesTest::export_searchable_pdf() {
    QFETCH(QString, source);
    QFETCH(QString, filter);
    QFETCH(QStringList, pages);
    QFETCH(QString, with_text);

    auto window = ready_window();
    QVERIFY(window);
    if (source == QLatin1String("image")) {
        load(*window, _scan_png);
        QVERIFY(wait_state(*window, WindowState::loaded));
        QTest::mouseClick(window->btn_run, Qt::LeftButton);
    } else if (source == QLatin1String("report page 4")) {
        window->load_pdf(kov::path_from_utf8(_pdf.toStdString()));
        QVERIFY(wait_state(*window, WindowState::loaded));
        QVERIFY(go_to_page(*window, 4));
        QTest::mouseClick(window->btn_run, Qt::LeftButton);
    } else {
        window->load_pdf(kov::path_from_utf8(_scanned_pdf.toStdString()));
        QVERIFY(wait_state(*window, WindowState::loaded));
        if (source == QLatin1String("scan range 2-3")) {
            window->range_from->setValue(2);
            window->range_to->setValue(3);
            QTest::mouseClick(window->btn_all, Qt::LeftButton);
        } else if (source == QLatin1String("scan")) {
            QTest::mouseClick(window->btn_run, Qt::LeftButton);
        }
    }
    if (source == QLatin1String("fresh scan")) {
        QCOMPARE(window->result->edit->toPlainText(), QString());
        QVERIFY(window->result->btn_export->isEnabled());
        QVERIFY(!window->result->btn_copy->isEnabled());
    } else {
        QVERIFY(wait_state(*window, WindowState::done));
    }

    QTemporaryDir out;
    SaveDialogSeen seen;
    answer_save_dialog(seen, filter, QDir(out.path()).filePath(QStringLiteral("可搜索")));
    QTest::mouseClick(window->result->btn_export, Qt::LeftButton);
    QVERIFY(seen.shown);
    if (source == QLatin1String("fresh scan")) QCOMPARE(seen.filters, QStringList{filter});
    // The whole document is recognised first; the file follows the range.
    QVERIFY(wait_state(*window, WindowState::done));
    const QString written = QDir(out.path()).filePath(u8("可搜索.pdf"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(written), RUN_TIMEOUT_MS);

    const QString hint = !with_text.isEmpty() ? u8("已导出 可搜索.pdf（第 %1 页已有文字，未加文字层）").arg(with_text)
                                              : u8("已导出 可搜索.pdf");
    QTRY_COMPARE_WITH_TIMEOUT(window->hint->text(), hint, RUN_TIMEOUT_MS);
    for (QString& page : pages)
        if (page.startsWith(QLatin1Char('='))) page = pdf_page_texts(_pdf).value(page.mid(1).toInt() - 1);
    QCOMPARE(pdf_page_texts(written), pages);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{u8("可搜索.pdf")});
}

int main(int argc, char** argv) {
    // The program's own application object: its style, font and failure handler.
    int result = 0;
    {
        ui::DesktopApplication app(argc, argv);
        MainPagesTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    return main_support::end_process(result);
}

#include "main_pages_test.moc"
