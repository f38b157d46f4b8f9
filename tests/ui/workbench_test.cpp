// The workbench as a user meets it, with the real widgets, the real worker
// and a ready pack built from the test models: a result never outlives its
// source, the user's edits survive the merge switch, and the keys act in
// every state of the window.
#include <filesystem>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QClipboard>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include "main_support.h"
#include "models/capture_settings.h"
#include "models/settings.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/capture/capture_flow.h"
#include "ui/main_window.h"
#include "ui/preview_view.h"
#include "ui/result_panel.h"

namespace fs = std::filesystem;
using main_support::BoxWatcher;
using main_support::load;
using main_support::path_of;
using main_support::wait_state;
using ui::MainWindow;
using ui::WindowState;

namespace {

// Drives the real window with clicks, keys, drops and clipboard content, then reads back its
// state, its editor text and its buttons. The pack and the source files are made once in
// initTestCase; a test then takes a fresh window from ready_window, brings in a source, waits for
// loaded and, where it needs text, runs until done before it acts. Recognition happens on the
// worker, so wait_state is used to reach a state and drain_worker to show that nothing more
// arrives. The clipboard and the saved settings outlive a window, so marker texts and the layout
// mode are set before a check depends on them.
QString u8(const char* text) { return QString::fromUtf8(text); }

// Goes through UTF-8 rather than the system's own encoding, so a folder name outside ASCII reaches
// Qt unchanged.
QString path_text(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

}  // namespace

class WorkbenchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    fs::path _ready;
    // Two lines of text, so that keeping and joining lines can give different results.
    QString _text_png;
    QString _other_png;
    QString _pdf;         // two pages with text
    QString _no_pages;    // a PDF whose page tree is empty
    QString _sizes_pdf;   // three pages of three sizes

    // A shown, active window whose pack has loaded; null when it did not load.
    std::unique_ptr<MainWindow> ready_window() {
        // Failure is passed on as null for the caller to check, because QVERIFY returns without a
        // value and cannot be used in a function that has one.
        auto window = main_support::ready_window(_ready);
        if (!window) return nullptr;
        // Shortcuts reach only an active window, so the key tests need more than a shown one.
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        return window;
    }

private slots:
    void initTestCase();
    void new_source_drops_old_result_data();
    void new_source_drops_old_result();
    void merge_switch_keeps_edits_data();
    void merge_switch_keeps_edits();
    void range_cancel_keeps_one_page_on_display();
    void auto_run_on_new_source_data();
    void auto_run_on_new_source();
    void windows_keys_data();
    void windows_keys();
    void run_key_after_state_change_data();
    void run_key_after_state_change();
};

void WorkbenchTest::initTestCase() {
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    _ready = path_of(_ready_root);
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    _text_png = path_text(path_of(_files) / "text.png");
    QVERIFY(main_support::text_image({QStringLiteral("KOV 12345"), u8("识别测试 2026")}, 640, 260).save(_text_png));
    _other_png = path_text(path_of(_files) / "two_col.png");
    QVERIFY(main_support::text_image({QStringLiteral("OTHER 777")}, 480, 160).save(_other_png));
    _pdf = path_text(path_of(_files) / "report.pdf");
    QVERIFY(main_support::write_pdf(_pdf, {QStringLiteral("PAGE 10101"), QStringLiteral("PAGE 20202")}));
    _sizes_pdf = path_text(path_of(_files) / "sizes.pdf");
    {
        // The inner block matters: at its end the painter goes first and then the writer, which
        // finishes the file before a test opens it.
        QPdfWriter writer(_sizes_pdf);
        // At 72 dots per inch one unit is one point, so the 28-pixel font and the offset of 24 and
        // 60 fit even the smallest page.
        writer.setResolution(72);
        const QPageSize::PageSizeId sizes[] = {QPageSize::A6, QPageSize::A5, QPageSize::B5};
        writer.setPageSize(QPageSize(sizes[0]));
        QPainter painter(&writer);
        QFont font(QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(28);
        painter.setFont(font);
        for (int page = 0; page < 3; ++page) {
            if (page > 0) {
                writer.setPageSize(QPageSize(sizes[page]));
                writer.newPage();
            }
            // Gives 10101, 20202 and 30303, so a page is known by its text as well as by its size.
            painter.drawText(24, 60, QStringLiteral("PAGE %1").arg((page + 1) * 10101));
        }
    }
    // An empty Kids list with a count of 0: a document that has no page to show or recognise.
    _no_pages = main_support::write_file(path_of(_files) / "empty.pdf",
                                         "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                                         "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
                                         "trailer\n<< /Root 1 0 R /Size 3 >>\n%%EOF\n");
}

void WorkbenchTest::new_source_drops_old_result_data() {
    QTest::addColumn<QString>("first");  // "image" or "pdf": recognised first
    QTest::addColumn<QString>("next");   // how the next source comes in
    QTest::addColumn<bool>("export_on"); // the next source offers an export of its own
    QTest::newRow("image opened") << "image" << "open image" << false;
    // A document with pages can be exported before anything is recognised, so here the export
    // stays on although the old result is gone.
    QTest::newRow("pdf opened") << "image" << "open pdf" << true;
    QTest::newRow("pdf without pages opened") << "image" << "open empty pdf" << false;
    QTest::newRow("image pasted") << "image" << "paste image" << false;
    QTest::newRow("file dropped") << "image" << "drop file" << false;
    QTest::newRow("next page of the pdf") << "pdf" << "next page" << true;
}

void WorkbenchTest::new_source_drops_old_result() {
    QFETCH(QString, first);
    QFETCH(QString, next);
    QFETCH(bool, export_on);
    BoxWatcher watcher;
    auto window = ready_window();
    QVERIFY(window);
    if (first == QLatin1String("pdf")) {
        QVERIFY(main_support::open_pdf(*window, _pdf));
    } else {
        load(*window, _text_png);
    }
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    // Without text here the emptiness checked below would prove nothing.
    const QString old_text = window->result->edit->toPlainText();
    QVERIFY(!old_text.isEmpty());
    QVERIFY(window->result->btn_copy->isEnabled());

    if (next == QLatin1String("open image")) {
        load(*window, _other_png);
    } else if (next == QLatin1String("open pdf")) {
        QVERIFY(main_support::open_pdf(*window, _pdf));
    } else if (next == QLatin1String("open empty pdf")) {
        QVERIFY(main_support::open_pdf(*window, _no_pages));
    } else if (next == QLatin1String("paste image")) {
        // On the heap because the clipboard takes ownership of the data.
        auto* data = new QMimeData;
        data->setImageData(QImage(_other_png));
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::mouseClick(window->btn_paste, Qt::LeftButton);
    } else if (next == QLatin1String("drop file")) {
        // On the stack, as the events only point to it and sendEvent returns after they are
        // handled. The enter event goes first, as in a real drag.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(_other_png)});
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
        QVERIFY(drop.isAccepted());
    } else {
        QTest::mouseClick(window->btn_next, Qt::LeftButton);
    }
    // At once and once the new source has been read: no trace of the old text.
    for (int look = 0; look < 2; ++look) {
        // The first round looks straight after the action; the drain at its end makes the second
        // round look at the settled window, where a late report of the old source would show.
        QCOMPARE(window->result->edit->toPlainText(), QString());
        QVERIFY(!window->current_output().has_value());
        QVERIFY(!window->result->btn_copy->isEnabled());
        QCOMPARE(window->result->btn_export->isEnabled(), export_on);
        QVERIFY(main_support::drain_worker(*window));
    }
    // The copy shortcut of the panel cannot hand out the old text either.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The button is disabled by now, so the click must leave the marker text in place.
    QTest::mouseClick(window->result->btn_copy, Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void WorkbenchTest::merge_switch_keeps_edits_data() {
    QTest::addColumn<QString>("control");  // "merge": 合并段落; "layout": the layout selector, to paragraphs
    QTest::addColumn<bool>("edit");
    QTest::newRow("untouched text is laid out again") << "merge" << false;
    QTest::newRow("edited text is kept") << "merge" << true;
    QTest::newRow("layout selector, untouched text") << "layout" << false;
    QTest::newRow("layout selector, edited text is kept") << "layout" << true;
}

void WorkbenchTest::merge_switch_keeps_edits() {
    QFETCH(QString, control);
    QFETCH(bool, edit);
    BoxWatcher watcher;
    // The window remembers the layout mode; this test starts from lines kept.
    models::save_settings({{"layout_mode", "lines"}});
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    // A copy, so the expected paragraph text can be worked out later from the result as it was
    // before the switch.
    const engine::OcrOutput output = *window->current_output();
    // One line alone would read the same in both layouts.
    QVERIFY(output.lines.size() >= 2);
    if (edit) {
        window->result->edit->moveCursor(QTextCursor::End);
        QTest::keyClicks(window->result->edit, QStringLiteral(" fixed"));
    }
    const QString before = window->result->edit->toPlainText();

    if (control == QLatin1String("merge")) {
        window->result->merge->click();
    } else {
        // Emits the signal that a user's choice sends. The emission does not move the selector's
        // index, so the paragraphs mode found below was set by the window.
        window->result->layout->activated(window->result->layout->findData(QStringLiteral("paragraphs")));
    }
    // A question is due only when there are edits to lose. The retry gives the box time to open
    // and be answered.
    QTRY_COMPARE(int(watcher.boxes().size()), edit ? 1 : 0);
    const bool merged = window->result->merge->isChecked();
    const QString shown_mode = window->result->layout->currentData().toString();
    if (edit) {
        // The box is answered without choosing "重新排版": the edits stay, and
        // both controls still say how the text on display is laid out.
        QCOMPARE(watcher.boxes().front().title, control == QLatin1String("merge") ? u8("合并段落") : u8("版面"));
        QCOMPARE(window->result->edit->toPlainText(), before);
        QVERIFY(!merged);
        QCOMPARE(shown_mode, QStringLiteral("lines"));
    } else {
        QCOMPARE(window->result->edit->toPlainText(),
                 QString::fromStdString(output.text(glyphrun::LayoutMode::paragraphs)));
        QVERIFY(merged);
        QCOMPARE(shown_mode, QStringLiteral("paragraphs"));
    }
}

void WorkbenchTest::run_key_after_state_change_data() {
    // How the first run, started with Ctrl+R, ends, and what happens before
    // Ctrl+R is pressed again: the run button's caption, its enabling or its
    // page have changed by then.
    QTest::addColumn<QString>("between");
    QTest::newRow("run finished") << "finished";
    QTest::newRow("run cancelled with Ctrl+R") << "cancelled";
    QTest::newRow("batch page shown and left") << "batch";
    QTest::newRow("another image opened") << "new source";
}

// The rows share one frame: the key starts a run, something changes the button or its page, and
// the same key must start a run again.
void WorkbenchTest::run_key_after_state_change() {
    QFETCH(QString, between);
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(window->state(), WindowState::running);
    // The button doubles as the cancel button during a run. A new caption is a critical moment for
    // the key, because QAbstractButton drops a button's shortcut when its text is set.
    QCOMPARE(window->btn_run->text(), u8("取消识别"));
    if (between == QLatin1String("cancelled")) {
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(window->state(), WindowState::loaded);
    } else {
        QVERIFY(wait_state(*window, WindowState::done));
    }
    if (between == QLatin1String("batch")) {
        window->show_batch(true);
        // The workbench's key rests while its button is out of sight.
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(window->state(), WindowState::done);
        window->show_batch(false);
    } else if (between == QLatin1String("new source")) {
        load(*window, _other_png);
        QVERIFY(wait_state(*window, WindowState::loaded));
    }
    QCOMPARE(window->btn_run->text(), u8("开始识别"));

    // The state is read right after the key with no wait between, so the press itself must have
    // started the run.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(window->state(), WindowState::running);
    QVERIFY(wait_state(*window, WindowState::done));
    if (between == QLatin1String("new source")) {
        QVERIFY(window->result->edit->toPlainText().contains(QStringLiteral("777")));
    }
    QVERIFY(window->btn_run->toolTip().contains(QStringLiteral("Ctrl+R")));
}

void WorkbenchTest::range_cancel_keeps_one_page_on_display() {
    auto window = ready_window();
    QVERIFY(window);
    QVERIFY(main_support::open_pdf(*window, _sizes_pdf));
    // Each page's picture, told apart by its size.
    std::vector<QSizeF> sizes;
    // Walks through the pages once to note their picture sizes; index page - 1 belongs to page.
    // Waiting for loaded comes before the reading, since the scene has the new size only with the
    // new picture.
    for (int page = 1; page <= 3; ++page) {
        window->page_spin->setValue(page);
        QVERIFY(wait_state(*window, WindowState::loaded));
        sizes.push_back(window->preview->sceneRect().size());
    }
    // If neighbouring pages were equal in size, a picture one page off would go unnoticed.
    QVERIFY(sizes[0] != sizes[1] && sizes[1] != sizes[2]);
    // Page 1 is on display when the range starts and must be there again after the cancel.
    window->page_spin->setValue(1);
    QVERIFY(wait_state(*window, WindowState::loaded));

    // After every report of the range the box names the page on display;
    // the range is cancelled once page 2's picture has been reported.
    int images = 0;
    QStringList mismatches;
    // Compares the picture on display with the page in the box: with 2 in the box the scene must
    // have sizes[1]. Mismatches are gathered instead of asserted, as a QVERIFY in a lambda would
    // leave only the lambda.
    auto check = [&] {
        const int shown = window->page_spin->value();
        if (window->preview->sceneRect().size() != sizes[static_cast<std::size_t>(shown - 1)])
            mismatches << QStringLiteral("box says %1").arg(shown);
    };
    // Queued, so the check runs from the event loop, once slots called directly by the same signal
    // are through; a direct call could see the box and the picture half changed.
    connect(window->bridge(), &ui::Bridge::done, window.get(), check, Qt::QueuedConnection);
    connect(window->bridge(), &ui::Bridge::image, window.get(), [&] {
        check();
        // The same button that starts the range cancels it while it runs.
        if (++images == 2) QTest::mouseClick(window->btn_all, Qt::LeftButton);
    }, Qt::QueuedConnection);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    // A cancelled range ends in loaded rather than done; the drain then lets the worker's last
    // reports arrive before they are counted.
    QVERIFY(wait_state(*window, WindowState::loaded));
    QVERIFY(main_support::drain_worker(*window));
    // On a loaded machine page 3's picture can be reported before the
    // click's cancel reaches the worker; no page comes after that one.
    QVERIFY2(images == 2 || images == 3, qPrintable(QString::number(images)));
    QCOMPARE(mismatches, QStringList());

    QCOMPARE(window->page_spin->value(), 1);
    QCOMPARE(window->target()->page, 0);
    QCOMPARE(window->preview->sceneRect().size(), sizes[0]);
    const QString text = window->result->edit->toPlainText();
    // Page 1 was recognised before the cancel and its text may stay; text of page 2 would no
    // longer match the picture.
    QVERIFY2(text.contains(QStringLiteral("10101")) && !text.contains(QStringLiteral("20202")), qPrintable(text));
}

void WorkbenchTest::auto_run_on_new_source_data() {
    QTest::addColumn<QString>("how");  // the way the source comes in
    QTest::addColumn<bool>("on");      // the switch
    QTest::addColumn<bool>("runs");
    QTest::newRow("dropped image") << "drop image" << true << true;
    QTest::newRow("pasted image") << "paste image" << true << true;
    QTest::newRow("dropped pdf: its first page") << "drop pdf" << true << true;
    // A file named on the command line (or handed over by a second start).
    QTest::newRow("pdf from the command line") << "command line pdf" << true << true;
    QTest::newRow("image from the command line, switch off") << "command line image" << false << false;
    QTest::newRow("switch off: only loads") << "drop image" << false << false;
    // Turning pages only previews, the switch on or not.
    QTest::newRow("turned page") << "next page" << true << false;
}

void WorkbenchTest::auto_run_on_new_source() {
    QFETCH(QString, how);
    QFETCH(bool, on);
    QFETCH(bool, runs);
    auto window = ready_window();
    QVERIFY(window);
    // Set in each row, on or off, as the switch is remembered in the settings; the next line
    // checks that it got there.
    window->auto_run->setChecked(on);
    QCOMPARE(models::auto_recognize(), on);
    // Declared outside the branches so that it lives until the checks are done, and after the
    // window, so that it is destroyed before the window it points to.
    std::unique_ptr<ui::CaptureFlow> flow;
    if (how == QLatin1String("next page")) {
        QVERIFY(main_support::open_pdf(*window, _pdf));
        QVERIFY(wait_state(*window, WindowState::loaded));
        QTest::mouseClick(window->btn_next, Qt::LeftButton);
    } else if (how == QLatin1String("paste image")) {
        auto* data = new QMimeData;
        data->setImageData(QImage(_text_png));
        QGuiApplication::clipboard()->setMimeData(data);
        QTest::mouseClick(window->btn_paste, Qt::LeftButton);
    } else if (how.startsWith(QLatin1String("command line"))) {
        models::CaptureSettings settings;
        // No hotkey, so the flow has no key combination to claim from the system.
        settings.hotkey.clear();
        flow = std::make_unique<ui::CaptureFlow>(window.get(), settings, false);
        flow->open_file(how.endsWith(QLatin1String("pdf")) ? _pdf : _text_png);
    } else {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(how == QLatin1String("drop pdf") ? _pdf : _text_png)});
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &enter);
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &drop);
    }
    // No run button is clicked on the way here, so done can only be reached by the automatic run.
    if (runs) {
        QVERIFY(wait_state(*window, WindowState::done));
        QVERIFY(!window->result->edit->toPlainText().isEmpty());
    } else {
        // Loaded could also be a stop on the way to an automatic run, so one look is not enough:
        // the state is read again after the drain, when a run started late would show.
        QVERIFY(wait_state(*window, WindowState::loaded));
        QVERIFY(main_support::drain_worker(*window));
        QCOMPARE(window->state(), WindowState::loaded);
        QCOMPARE(window->hint->text(), u8("已载入，点「开始识别」"));
    }
}

void WorkbenchTest::windows_keys_data() {
    // On a three-page document whose first page has been recognised, the
    // editor holding the focus or not.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("in_editor");
    QTest::addColumn<bool>("select");   // a part of the text selected first
    QTest::addColumn<QString>("check"); // "clipboard", "page N", "dialog", "runs"
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Ctrl+C in the editor, nothing selected: the whole result")
        << int(Qt::Key_C) << ctrl << true << false << "clipboard";
    QTest::newRow("Ctrl+C in the editor with a selection: the selection")
        << int(Qt::Key_C) << ctrl << true << true << "selection";
    QTest::newRow("Ctrl+C outside the editor: the whole result") << int(Qt::Key_C) << ctrl << false << false
                                                                 << "clipboard";
    QTest::newRow("PgDn: next page") << int(Qt::Key_PageDown) << 0 << false << false << "page 2";
    QTest::newRow("Ctrl+End: last page") << int(Qt::Key_End) << ctrl << false << false << "page 3";
    QTest::newRow("Ctrl+S: the export dialog") << int(Qt::Key_S) << ctrl << true << false << "dialog";
    QTest::newRow("F5: runs again") << int(Qt::Key_F5) << 0 << false << false << "runs";
    // Ctrl+P is free: it no longer opens a PDF dialog.
    QTest::newRow("Ctrl+P: nothing") << int(Qt::Key_P) << ctrl << false << false << "nothing";
}

void WorkbenchTest::windows_keys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, in_editor);
    QFETCH(bool, select);
    QFETCH(QString, check);
    auto window = ready_window();
    QVERIFY(window);
    // Three pages keep next page and last page apart: from page 1, PgDn goes to 2 and Ctrl+End to
    // 3.
    QVERIFY(main_support::open_pdf(*window, _sizes_pdf));
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    const QString text = window->result->edit->toPlainText().trimmed();
    QVERIFY(!text.isEmpty());
    if (in_editor) {
        window->result->edit->setFocus();
        // textCursor returns a copy, so the selection takes effect only with setTextCursor. Moving
        // from 0 to 4 with the anchor kept selects characters 0 to 3, the same four that
        // text.left(4) gives below.
        QTextCursor cursor = window->result->edit->textCursor();
        cursor.setPosition(0);
        if (select) cursor.setPosition(4, QTextCursor::KeepAnchor);
        window->result->edit->setTextCursor(cursor);
    } else {
        window->btn_open->setFocus();
    }
    // A marker, so that a copy which does not happen cannot pass for one that did.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    BoxWatcher watcher;
    QWidget* target = in_editor ? static_cast<QWidget*>(window->result->edit) : window.get();
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    if (check == QLatin1String("clipboard")) {
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
    } else if (check == QLatin1String("selection")) {
        QCOMPARE(QGuiApplication::clipboard()->text(), text.left(4));
    } else if (check.startsWith(QLatin1String("page "))) {
        // For "page 3" the part from index 5 is 3, and the zero-based target must be 2.
        const int page = check.mid(5).toInt();
        QCOMPARE(window->page_spin->value(), page);
        QCOMPARE(window->target()->page, page - 1);
    } else if (check == QLatin1String("dialog")) {
        QTRY_COMPARE(watcher.other_modals(), 1);
    } else if (check == QLatin1String("runs")) {
        // The rerun must have begun when keyClick returns; waiting for done then shows that it
        // also finishes.
        QCOMPARE(window->state(), WindowState::running);
        QVERIFY(wait_state(*window, WindowState::done));
    } else {
        // There is no event to wait for when nothing should happen, so a dialog or a run gets 200
        // ms to show itself.
        QTest::qWait(200);
        QCOMPARE(watcher.other_modals(), 0);
        QCOMPARE(window->state(), WindowState::done);
    }
}

KOV_WINDOW_TEST_MAIN(WorkbenchTest)
#include "workbench_test.moc"
