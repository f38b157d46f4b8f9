// The main window driven as a user drives it, with the real widgets, the real
// worker thread and a ready pack built from the test models in a temporary
// application data folder: start-up with and without a pack, pack switch,
// loading, recognising, cancelling, failures, the overlay switch, the
// last-resort failure handler, exports on the worker (the window goes on,
// cancel, closing meanwhile) and closing during a recognition.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSpinBox>
#include <QUrl>
#include <QWheelEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "main_support.h"
#include "models/download.h"
#include "models_hub_support.h"
#include "models/catalogue.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/drop_overlay.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"
#include "ui/model_panel.h"
#include "ui/pack_row.h"
#include "ui/preview_view.h"
#include "ui/recognition_session.h"
#include "ui/result_panel.h"
#include "ui/run_badge.h"
#include "ui/style.h"
#include "ui/welcome_page.h"
#include "ui/window_exports.h"
#include "view_support.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using main_support::BoxWatcher;
using main_support::drain_worker;
using main_support::load;
using main_support::path_of;
using main_support::RUN_TIMEOUT_MS;
using main_support::shoot;
using main_support::use_app_data;
using main_support::wait_state;
using ui::MainWindow;
using ui::WindowState;

Q_DECLARE_METATYPE(ui::WindowState)

namespace {

// Followed by a parenthesis, the name is an ordinary function call and not the prefix of a UTF-8
// literal.
QString u8(const char* text) { return QString::fromUtf8(text); }

const QString V4_TITLE = u8("PP-OCRv4 中英");
const QString V5_TITLE = u8("PP-OCRv5 多语种");
// The welcome page takes no drops or pastes; its hint asks for a pack instead
// (by import: the test build has no model server).
const QString HINT_WELCOME = u8("先本地导入一个模型包，就能识别图片和 PDF");
const QString HINT_LOADING_MODEL = u8("正在加载模型…");
const QString HINT_SWITCHING = u8("正在切换模型…");
const QString HINT_MODEL_READY = u8("模型就绪，请载入图片或 PDF");
const QString HINT_LOADED = u8("已载入，点「开始识别」");
const QString HINT_NO_TARGET = u8("先打开、粘贴或拖入一张图片。");
const QString HINT_RUNNING = u8("识别中…");
const QString HINT_CANCELLED = u8("已取消识别。");
const QString HINT_NO_TEXT = u8("没识别到文字，可换 PP-OCRv5 模型或提高图片清晰度");
const QString CHIP_NOT_READY = u8("模型：未就绪");
const QString RUN_CAPTION = u8("开始识别");
const QString CANCEL_CAPTION = u8("取消识别");

std::string path_text(const fs::path& path) { return kov::path_to_utf8(path); }

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // LOCALAPPDATA with a ready v4-ch pack, built once.
    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    fs::path _ready;
    QString _text_png;
    QString _blank_png;
    QString _big_png;
    QString _noise_png;
    QString _pdf;

    // A shown window whose pack has loaded; null when it did not load.
    std::unique_ptr<MainWindow> ready_window() { return main_support::ready_window(_ready); }
    // A ready window holding the result of the small text page `page` (in
    // `dir`), whose file has then become a large noisy picture: its
    // searchable PDF takes a while to write, without a long recognition.
    std::unique_ptr<MainWindow> window_with_slow_export(const QTemporaryDir& dir, QString& page);

private slots:
    void initTestCase();
    void start_without_pack();
    void start_with_pack();
    void start_with_unloadable_pack();
    void pack_switch_from_welcome_page();
    void download_on_welcome_page_switches_window();
    void recognize_image();
    void result_without_lines();
    void cancel_drops_late_result();
    void report_of_earlier_job_is_dropped();
    void new_source_during_run();
    void unreadable_source_data();
    void unreadable_source();
    void zoom_during_run_survives_result();
    void overlay_toggle();
    void pdf_that_cannot_be_opened_data();
    void pdf_that_cannot_be_opened();
    void paste_clipboard_data();
    void paste_clipboard();
    void drag_and_drop_data();
    void drag_and_drop();
    void copy_result_data();
    void copy_result();
    void export_to_data();
    void export_to();
    void export_failure_data();
    void export_failure();
    void export_runs_while_the_window_goes_on();
    void cancelled_export_leaves_the_target_data();
    void cancelled_export_leaves_the_target();
    void closing_during_export_leaves_nothing();
    void failure_in_handler_data();
    void failure_in_handler();
    void settings_failure_reaches_last_resort_handler();
    // Last, so that the test process also ends while the worker is busy.
    void close_during_recognition();
};

void MainWindowTest::initTestCase() {
    // Qt's own file dialog, as on Linux: the tests answer dialogs through
    // its widgets, which the system's dialog on Windows does not have (and
    // a native dialog closed from code reports that it was accepted).
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    _ready = path_of(_ready_root);
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const fs::path files = path_of(_files);
    _text_png = QString::fromStdString(path_text(files / "text.png"));
    QVERIFY(main_support::text_image({QStringLiteral("KOV 12345"), u8("识别测试 2026")}, 640, 260)
                .save(_text_png));
    _blank_png = QString::fromStdString(path_text(files / "blank.png"));
    QVERIFY(main_support::text_image({}, 320, 240).save(_blank_png));
    // A large page keeps the worker inside the pipeline for a while.
    QStringList lines;
    for (int i = 0; i < 30; ++i) lines << u8("第 %1 行 文字识别 KOV %2").arg(i + 1).arg(i * 7919);
    _big_png = QString::fromStdString(path_text(files / "big.png"));
    QVERIFY(main_support::text_image(lines, 2400, 3000, 40).save(_big_png));
    // Noise compresses badly: embedding it in a PDF takes a while.
    _noise_png = QString::fromStdString(path_text(files / "noise.png"));
    {
        QImage noise(3000, 2000, QImage::Format_Grayscale8);
        std::uint32_t seed = 7;
        for (int y = 0; y < noise.height(); ++y) {
            uchar* row = noise.scanLine(y);
            for (int x = 0; x < noise.width(); ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = static_cast<uchar>(seed >> 24);
            }
        }
        QVERIFY(noise.save(_noise_png));
    }
    _pdf = QString::fromStdString(path_text(files / "report.pdf"));
    QVERIFY(main_support::write_pdf(_pdf, {QStringLiteral("PAGE 11111"), QStringLiteral("PAGE 22222"),
                                           QStringLiteral("PAGE 33333")}));
}

void MainWindowTest::start_without_pack() {
    QTemporaryDir root;
    const fs::path folder = path_of(root);
    for (const models::ModelPack& pack : models::PACKS) main_support::place_partial_pack(folder, pack.id);
    use_app_data(folder);

    BoxWatcher watcher;
    MainWindow window;
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));

    QCOMPARE(window.stack->currentIndex(), 0);
    QCOMPARE(window.stack->currentWidget(), static_cast<QWidget*>(window.welcome));
    for (QPushButton* button : {window.btn_open, window.btn_pdf, window.btn_paste, window.btn_run}) {
        QVERIFY2(!button->isEnabled(), qPrintable(button->text()));
    }
    QVERIFY(window.btn_overlay->isEnabled());
    QVERIFY(window.btn_model->isEnabled());
    QCOMPARE(window.model_chip->text(), CHIP_NOT_READY);
    QCOMPARE(window.hint->text(), HINT_WELCOME);
    // Without a model server the rows lead to an import, not to a download
    // that can only fail.
    for (const ui::PackRow* row : window.welcome->panel->rows()) {
        QVERIFY(!row->btn_dl->isVisible());
        QCOMPARE(row->btn_import->property("role").toString(), QStringLiteral("primary"));
    }
    shoot(window, QStringLiteral("main_welcome"));

    // Shortcuts of disabled buttons do nothing: no file dialog, no hint, no
    // pasted text.
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    for (Qt::Key key : {Qt::Key_O, Qt::Key_P, Qt::Key_V, Qt::Key_R}) QTest::keyClick(&window, key, Qt::ControlModifier);
    QTest::qWait(300);
    QCOMPARE(watcher.other_modals(), 0);
    QCOMPARE(window.hint->text(), HINT_WELCOME);
    QCOMPARE(window.state(), WindowState::empty);
    QCOMPARE(window.result->edit->toPlainText(), QString());

    // Nothing can be dropped on the welcome page.
    {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(_text_png)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!window.drop_overlay->isVisible());
        delete data;
    }

    // The model button is always enabled: its shortcut opens the model dialog.
    QTest::keyClick(&window, Qt::Key_M, Qt::ControlModifier);
    QTRY_COMPARE(watcher.other_modals(), 1);
}

void MainWindowTest::start_with_pack() {
    // The helper ready_window is of no use here: it returns after the pack has loaded, and this
    // test looks at the time before.
    use_app_data(_ready);
    MainWindow window;
    window.show();

    // Nothing of the worker can have arrived before the event loop runs.
    QCOMPARE(window.stack->currentIndex(), 1);
    QCOMPARE(window.hint->text(), HINT_LOADING_MODEL);
    QCOMPARE(window.model_chip->text(), CHIP_NOT_READY);
    QVERIFY(window.btn_open->isEnabled());
    // Nothing is loaded, so the run button offers nothing while the pack loads.
    QVERIFY(!window.btn_run->isEnabled());
    QCOMPARE(window.btn_run->text(), u8("开始识别"));
    // The shortcut must not get round the disabled button: no run starts and the hint keeps
    // telling of the loading.
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(window.hint->text(), HINT_LOADING_MODEL);
    QCOMPARE(window.state(), WindowState::empty);

    QTRY_COMPARE_WITH_TIMEOUT(window.hint->text(), HINT_MODEL_READY, RUN_TIMEOUT_MS);
    // At start-up the chip names the pack only once it has loaded; after a switch it does so at
    // once, as pack_switch_from_welcome_page shows.
    QCOMPARE(window.model_chip->text(), u8("模型：") + V4_TITLE);
    // A loaded pack alone is not enough to run, there has to be a source as well.
    QVERIFY(!window.btn_run->isEnabled());
    QVERIFY(window.btn_open->isEnabled());
}

void MainWindowTest::start_with_unloadable_pack() {
    QTemporaryDir root;
    const fs::path folder = path_of(root);
    // With all files of v4-ch present and v5-multi incomplete, v4-ch is the pack the window tries
    // to load. The failure then comes from the loading itself and not from the check for
    // readiness.
    main_support::place_unloadable_pack(folder, "v4-ch");
    main_support::place_partial_pack(folder, "v5-multi");
    use_app_data(folder);

    BoxWatcher watcher;
    MainWindow window;
    window.show();
    // The expected value is a std::size_t because QCOMPARE wants the same type on both sides.
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), std::size_t{1}, RUN_TIMEOUT_MS);
    QCOMPARE(watcher.boxes()[0].title, u8("识别失败"));
    QVERIFY(!watcher.boxes()[0].text.isEmpty());
    // The same text stays readable in the hint after the box has been closed.
    QCOMPARE(window.hint->text(), watcher.boxes()[0].text);
    QCOMPARE(window.model_chip->text(), CHIP_NOT_READY);
    QCOMPARE(window.state(), WindowState::empty);
    // The files are there, so the window shows the working page and does not go back to the
    // welcome page when the load fails.
    QCOMPARE(window.stack->currentIndex(), 1);
}

void MainWindowTest::pack_switch_from_welcome_page() {
    QTemporaryDir root;
    const fs::path folder = path_of(root);
    main_support::place_partial_pack(folder, "v5-multi");
    // Partial for now; the pack arrives while the window shows the welcome page.
    main_support::place_partial_pack(folder, "v4-ch");
    use_app_data(folder);

    MainWindow window;
    window.show();
    QCOMPARE(window.stack->currentIndex(), 0);

    // Completes the partial pack in its own folder while the window is open. The window is told of
    // it by the use_pack call that follows.
    const QString error = main_support::build_fixture_pack(folder, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    window.welcome->panel->use_pack(QStringLiteral("v4-ch"));

    // Checked without running the event loop in between: page, chip, hint and buttons change
    // within the use_pack call, while the pack itself is still to be loaded by the worker.
    QCOMPARE(window.stack->currentIndex(), 1);
    QCOMPARE(window.model_chip->text(), u8("模型：") + V4_TITLE);
    QCOMPARE(window.hint->text(), HINT_SWITCHING);
    QVERIFY(window.btn_open->isEnabled());
    QVERIFY(!window.btn_run->isEnabled());
    // The hint is what tells the end of the load; the chip had the new title before and must keep
    // it.
    QTRY_COMPARE_WITH_TIMEOUT(window.hint->text(), HINT_MODEL_READY, RUN_TIMEOUT_MS);
    QCOMPARE(window.model_chip->text(), u8("模型：") + V4_TITLE);
}

void MainWindowTest::download_on_welcome_page_switches_window() {
    // A hub on 127.0.0.1 serving the ready test pack under the catalogue's
    // hub paths, with the digests of those files.
    QTemporaryDir hub_root;
    models::ModelPack served = models::PACKS.at("v4-ch");
    for (models::ModelFile& file : served.files) {
        const fs::path source = _ready / "KOV-OCR" / "models" / "v4-ch" / file.name;
        const fs::path target = path_of(hub_root) / kov::path_from_utf8(file.path);
        fs::create_directories(target.parent_path());
        fs::copy_file(source, target);
        file.sha256 = models::sha256_file(target);
    }
    models_test::LoopbackHub hub(hub_root.path());
    QVERIFY2(hub.error().isEmpty(), qPrintable(hub.error()));

    QTemporaryDir root;
    const fs::path folder = path_of(root);
    main_support::place_partial_pack(folder, "v5-multi");
    use_app_data(folder);
    MainWindow window;
    window.show();
    QCOMPARE(window.stack->currentIndex(), 0);

    models::DownloadOptions options;
    options.base_url = hub.base_url().toStdString();
    options.ca_file = kov::path_from_utf8(hub.ca_file().toStdString());
    window.welcome->panel->set_download_source(options, {served});
    QSignalSpy switched(window.welcome->panel, &ui::ModelPanel::packChanged);
    window.welcome->panel->start_download(QStringLiteral("v4-ch"));

    QVERIFY2(QTest::qWaitFor([&] { return !switched.isEmpty(); }, RUN_TIMEOUT_MS),
             qPrintable(window.welcome->panel->status->text()));
    QCOMPARE(window.stack->currentIndex(), 1);
    QCOMPARE(window.model_chip->text(), u8("模型：") + V4_TITLE);
    QTRY_COMPARE_WITH_TIMEOUT(window.hint->text(), HINT_MODEL_READY, RUN_TIMEOUT_MS);

    // The downloaded pack recognises.
    load(window, _text_png);
    QVERIFY(wait_state(window, WindowState::loaded));
    QTest::mouseClick(window.btn_run, Qt::LeftButton);
    QVERIFY(wait_state(window, WindowState::done));
    QVERIFY(window.result->edit->toPlainText().contains(QStringLiteral("12345")));
}

void MainWindowTest::recognize_image() {
    auto window = ready_window();
    QVERIFY(window);
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    // Enabled, the open button's shortcut brings up the file dialog.
    {
        // Lives for this block only. From here to the end of the test nothing closes a message box
        // or counts a dialog.
        BoxWatcher watcher;
        QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
        QTRY_COMPARE(watcher.other_modals(), 1);
    }
    // The file dialog may have taken the focus, and the shortcut for the run below needs an active
    // window again.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    load(*window, _text_png);
    // The image is read by the worker, so the state is still empty when the call returns. The file
    // label and the hint change at once.
    QCOMPARE(window->state(), WindowState::empty);
    QCOMPARE(window->hint->text(), u8("载入中…"));
    QCOMPARE(window->lbl_file->text(), QStringLiteral("text.png"));
    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->hint->text(), HINT_LOADED);
    QVERIFY(window->preview->has_image());
    QVERIFY(!window->preview->badge->isVisible());
    QVERIFY(window->btn_run->isEnabled());

    // Every progress report, seen right after the window has handled it.
    struct Seen {
        // The expected text and the percentage are worked out from the report; hint, caption and
        // bar are what the widgets showed at that moment.
        QString expected;
        QString hint;
        QString caption;
        int bar;
        int pct;
    };
    std::vector<Seen> seen;
    // The queued connection brings the report to the window's thread, where widgets may be read.
    // It was made after the window's own connection, so the window has already handled the report
    // when this runs.
    connect(window->bridge(), &ui::Bridge::progress, window.get(),
            [&](quint64, int done, int total, const QString& label) {
                // The fraction is cut off, not rounded: 3 of 8 is 37.5 and shows as 37%. A total
                // of zero counts as one, which avoids a division by zero.
                const int pct = static_cast<int>(done * 100.0 / std::max(total, 1));
                seen.push_back({QStringLiteral("%1 · %2%").arg(label).arg(pct), window->hint->text(),
                                window->preview->badge->text->text(), window->progress->value(), pct});
            },
            Qt::QueuedConnection);

    // The run starts from its shortcut.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    // The same button now offers to cancel, which is why it has to stay enabled during the run.
    QTRY_COMPARE(window->state(), WindowState::running);
    QCOMPARE(window->btn_run->text(), CANCEL_CAPTION);
    QVERIFY(window->btn_run->isEnabled());
    QVERIFY(window->progress->isVisible());
    QVERIFY(window->preview->badge->isVisible());
    QVERIFY(window->preview->is_scanning());
    shoot(*window, QStringLiteral("main_running"));

    QVERIFY(wait_state(*window, WindowState::done));
    // Without this the loop below would pass with no report at all.
    QVERIFY(!seen.empty());
    for (const Seen& s : seen) {
        QCOMPARE(s.hint, s.expected);
        QCOMPARE(s.caption, s.expected);
        QCOMPARE(s.bar, s.pct);
    }

    QVERIFY(window->current_output().has_value());
    // Refers to the output held by the window, so it must not be used after another load or run.
    const engine::OcrOutput& output = *window->current_output();
    QVERIFY(!output.lines.empty());
    QCOMPARE(output.pack_id, std::string("v4-ch"));
    QCOMPARE(window->hint->text(), u8("完成 · %1 ms").arg(output.total_ms()));
    // One outline for each recognised line. The cast is there because the list of outlines counts
    // in qsizetype and the vector of lines in size_t.
    QCOMPARE(window->preview->box_items().size(), static_cast<qsizetype>(output.lines.size()));
    QCOMPARE(window->result->edit->toPlainText(), QString::fromStdString(output.text()));
    QVERIFY2(window->result->edit->toPlainText().contains(QStringLiteral("12345")),
             qPrintable(window->result->edit->toPlainText()));
    QCOMPARE(window->btn_run->text(), RUN_CAPTION);
    // After a finished run the bar stays, full; after a cancelled one it is hidden and set back to
    // 0, see cancel_drops_late_result.
    QVERIFY(window->progress->isVisible());
    QCOMPARE(window->progress->value(), 100);
    QVERIFY(!window->preview->is_scanning());
    QVERIFY(!window->preview->badge->isVisible());
    shoot(*window, QStringLiteral("main_result"));
}

void MainWindowTest::result_without_lines() {
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _blank_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    // Text from before the run shows that an empty result clears the editor. With an empty editor
    // the check below would pass even if nothing had been done.
    window->result->edit->setPlainText(QStringLiteral("old text"));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    // A page without text is a result like any other: the run ends in done, with an output that
    // has no lines, and no message box.
    QVERIFY(wait_state(*window, WindowState::done));
    QVERIFY(window->current_output()->lines.empty());
    QCOMPARE(window->hint->text(), HINT_NO_TEXT);
    QCOMPARE(window->result->edit->toPlainText(), QString());
    QCOMPARE(window->preview->box_items().size(), 0);
}

void MainWindowTest::cancel_drops_late_result() {
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));

    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QCOMPARE(window->state(), WindowState::running);
    // Pressed before the worker can have answered.
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    // The second click cancels. The window falls back to loaded and not to empty, since the image
    // is still there and can be run again.
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->hint->text(), HINT_CANCELLED);
    QCOMPARE(window->btn_run->text(), RUN_CAPTION);
    QVERIFY(window->btn_run->isEnabled());
    QVERIFY(!window->progress->isVisible());
    QCOMPARE(window->progress->value(), 0);
    QVERIFY(!window->preview->badge->isVisible());

    // Gives the reports of the cancelled run the time to come in. The checks are then repeated,
    // because a result that got through would change state, hint, outlines or text only now.
    QVERIFY(drain_worker(*window));
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->hint->text(), HINT_CANCELLED);
    QVERIFY(!window->current_output().has_value());
    QCOMPARE(window->preview->box_items().size(), 0);
    QCOMPARE(window->result->edit->toPlainText(), QString());

    // The cancel was meant for that run only: the next one completes.
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    QVERIFY(!window->current_output()->lines.empty());
}

void MainWindowTest::report_of_earlier_job_is_dropped() {
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    // Previews and runs are numbered from one rising sequence, and the window tells from the
    // number which job a report answers.
    const quint64 preview_job = window->current_job();

    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(window->current_job() > preview_job);

    // A result and progress that answer the earlier job, arriving during the run.
    engine::OcrOutput stale;
    // Made complete enough to be shown: an image of 10 x 10 with one line of text. If the window
    // took it, the pack name, the editor and the number of outlines would give it away.
    stale.width = 10;
    stale.height = 10;
    stale.pack_id = "stale";
    stale.lines.push_back({});
    stale.lines.back().text = "stale";
    // All three kinds of report are sent with the number of the preview, which has ended. The run
    // in progress has a higher one and must go on undisturbed.
    emit window->bridge()->progress(preview_job, 99, 100, QStringLiteral("stale"));
    emit window->bridge()->done(preview_job, stale, cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(255)));
    emit window->bridge()->failed(preview_job, QStringLiteral("stale failure"));
    // Delivers the reports in case they were queued, so that the check below does not come too
    // early.
    QCoreApplication::processEvents();
    QVERIFY(!window->hint->text().contains(QStringLiteral("stale")));

    // Had the false result or failure ended the run, the real output expected below would not be
    // there.
    QVERIFY(wait_state(*window, WindowState::done));
    QCOMPARE(window->current_output()->pack_id, std::string("v4-ch"));
    QVERIFY(!window->result->edit->toPlainText().contains(QStringLiteral("stale")));
    QCOMPARE(window->preview->box_items().size(),
             static_cast<qsizetype>(window->current_output()->lines.size()));
}

void MainWindowTest::new_source_during_run() {
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    // Noted on the worker thread the moment the run reports its image, before
    // the window has handled that report.
    std::atomic<bool> run_image_sent{false};
    const engine::JobId preview_job = window->current_job();
    // Direct connection: the function runs in the thread that sends the report, without the event
    // loop of this one, which is kept still below.
    connect(window->bridge(), &ui::Bridge::image, window->bridge(),
            [&run_image_sent, preview_job](quint64 job) {
                // Leaves out the image of the preview itself. If the preview was job 5, the run
                // has 6 or more.
                if (job > preview_job) run_image_sent = true;
            },
            Qt::DirectConnection);
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QCOMPARE(window->state(), WindowState::running);
    // Sleeps without handling events, where qWait would deliver the run's image to the window and
    // spoil the case. 12000 turns of 5 ms make up the usual time limit of a minute.
    for (int i = 0; i < RUN_TIMEOUT_MS / 5 && !run_image_sent; ++i) QTest::qSleep(5);
    QVERIFY(run_image_sent);

    // The run's image is on its way while the new source starts loading; it
    // must not pass for the new source's preview.
    load(*window, _blank_png);
    // The new load takes effect at once: the state drops from running to empty and the label names
    // the new file.
    QCOMPARE(window->state(), WindowState::empty);
    QCOMPARE(window->lbl_file->text(), QStringLiteral("blank.png"));
    QVERIFY(wait_state(*window, WindowState::loaded));
    // The size shows which picture is on view: 320 x 240 is the blank page, while the image of the
    // earlier run would give 640 x 260.
    QCOMPARE(window->preview->sceneRect().size(), QSizeF(320, 240));
    // By now the earlier run has ended as well. The same checks follow once more, since its result
    // could have arrived after the new preview.
    QVERIFY(drain_worker(*window));
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->preview->sceneRect().size(), QSizeF(320, 240));
    QCOMPARE(window->hint->text(), HINT_LOADED);
    QVERIFY(!window->current_output().has_value());
    QCOMPARE(window->preview->box_items().size(), 0);
}

void MainWindowTest::unreadable_source_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");  // empty: any message of the decoder

    QTest::newRow("not an image") << QByteArray("this is no image at all") << QString();
    // A valid PNG that can be decoded but is below the smallest accepted size, so the failure
    // comes from the size check and has a fixed text.
    QImage tiny(5, 5, QImage::Format_RGB888);
    tiny.fill(Qt::white);
    QByteArray png;
    {
        // The inner block closes the buffer before its bytes go into the row.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        tiny.save(&buffer, "PNG");
    }
    QTest::newRow("too small") << png << u8("图片太小（5x5），至少需要 8x8 像素。");
}

void MainWindowTest::unreadable_source() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    // Both rows use the same name; the second replaces the content of the first.
    const QString file = main_support::write_file(
        path_of(_files) / "broken.png", bytes);

    auto window = ready_window();
    QVERIFY(window);
    BoxWatcher watcher;
    load(*window, file);
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), std::size_t{1}, RUN_TIMEOUT_MS);
    QCOMPARE(watcher.boxes()[0].title, u8("识别失败"));
    // The decoder's own wording is left open. For the small image the text is compared in full,
    // with its size of 5x5.
    if (!message.isEmpty()) QCOMPARE(watcher.boxes()[0].text, message);
    QVERIFY(!watcher.boxes()[0].text.isEmpty());
    QCOMPARE(window->hint->text(), watcher.boxes()[0].text);
    // The target is set, so the window falls back to loaded.
    QCOMPARE(window->state(), WindowState::loaded);
    QVERIFY(window->btn_run->isEnabled());
    QVERIFY(!window->preview->badge->isVisible());
    // State and picture are separate matters: the window counts as loaded and allows a run
    // although there is nothing to show.
    QVERIFY(!window->preview->has_image());
}

void MainWindowTest::zoom_during_run_survives_result() {
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    const engine::JobId preview_job = window->current_job();

    // Zoomed in right after the window has shown the run's own image, while
    // the worker is still recognising it. The worker reports the image before
    // the result, and both reach the window through its event queue in that
    // order, so even a small page is zoomed before its result arrives.
    double zoomed = 0.0;
    connect(window->bridge(), &ui::Bridge::image, window.get(),
            [&](quint64 job) {
                // Passes over a report of the preview; the zoom belongs to the image that the run
                // sends.
                if (job == preview_job) return;
                const QPoint centre = window->preview->viewport()->rect().center();
                // A delta of 120 is one notch of a common mouse wheel, and a positive one zooms
                // in. Position and global position both name the middle of the view.
                QWheelEvent wheel(QPointF(centre), QPointF(window->preview->viewport()->mapToGlobal(centre)), QPoint(),
                                  QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(window->preview->viewport(), &wheel);
                // The horizontal scale, kept for the comparison after the result has come.
                zoomed = window->preview->transform().m11();
            },
            Qt::QueuedConnection);
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    // Shows that the wheel event was sent at all; the value stays 0 if no image of the run
    // arrived.
    QVERIFY(zoomed > 0.0);
    // Presenting the result must neither fit the page to the view again nor change the scale, and
    // the outlines still have to be drawn.
    QVERIFY(!window->preview->is_fitted());
    QCOMPARE(window->preview->transform().m11(), zoomed);
    QCOMPARE(window->preview->box_items().size(), static_cast<qsizetype>(window->current_output()->lines.size()));
    QVERIFY(!window->preview->box_items().isEmpty());
}

void MainWindowTest::overlay_toggle() {
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));

    // Nothing presented yet: toggling changes nothing.
    window->btn_overlay->setChecked(false);
    QCOMPARE(window->preview->box_items().size(), 0);

    // A result presented while the overlay is off has no outlines.
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    // Counted from the output, because with the overlay off there are no outlines to count.
    const auto lines = static_cast<qsizetype>(window->current_output()->lines.size());
    QVERIFY(lines > 0);
    QCOMPARE(window->preview->box_items().size(), 0);

    // Switching on draws the outlines from the result the window has kept, without another run.
    // Off and on again must give the same number, neither more nor fewer.
    QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    QVERIFY(window->btn_overlay->isChecked());
    QCOMPARE(window->preview->box_items().size(), lines);
    QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    QCOMPARE(window->preview->box_items().size(), 0);
    QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    QCOMPARE(window->preview->box_items().size(), lines);
}

void MainWindowTest::pdf_that_cannot_be_opened_data() {
    QTest::addColumn<QByteArray>("bytes");  // of the file named bad.pdf
    QTest::newRow("damaged") << QByteArray("%PDF-1.4 not really");
    QTest::newRow("not a PDF at all") << QByteArray("plain text with a .pdf name\n");
    QTest::newRow("a PNG named .pdf") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    QTest::newRow("empty") << QByteArray();
}

void MainWindowTest::pdf_that_cannot_be_opened() {
    QFETCH(QByteArray, bytes);
    const QString bad = main_support::write_file(path_of(_files) / "bad.pdf", bytes);
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));

    BoxWatcher watcher;
    QVERIFY(main_support::open_pdf(*window, bad));
    QTRY_COMPARE(watcher.boxes().size(), std::size_t{1});
    QCOMPARE(watcher.boxes()[0].title, u8("打不开 PDF"));
    // The file's name, then what went wrong in Chinese; an engine's own
    // words may only follow as a detail.
    const QString text = watcher.boxes()[0].text;
    QVERIFY2(text.startsWith(u8("bad.pdf：")), qPrintable(text));
    const QString said = text.mid(8);
    QVERIFY2(!said.isEmpty() && said.front().script() == QChar::Script_Han, qPrintable(text));
    QCOMPARE(window->state(), WindowState::loaded);
    QCOMPARE(window->lbl_file->text(), QStringLiteral("text.png"));
    QVERIFY(!window->btn_all->isVisible());
}

void MainWindowTest::paste_clipboard_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");  // file label after the paste; empty: unchanged
    QTest::addColumn<QString>("hint");   // empty: a load completes
    QTest::newRow("image") << "image" << u8("剪贴板图片") << QString();
    // The clipboard holds an image and a PDF here, and the PDF is the one that is opened.
    QTest::newRow("files") << "files" << u8("report.pdf · 共 3 页") << QString();
    QTest::newRow("text") << "text" << QString() << u8("剪贴板里没有图片，已把文本放进结果区。");
    QTest::newRow("nothing") << "nothing" << QString() << u8("剪贴板里没有图片。");
}

void MainWindowTest::paste_clipboard() {
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(QString, hint);
    auto window = ready_window();
    QVERIFY(window);

    // The clipboard becomes the owner of the data, so it is not deleted here. For the kind
    // "nothing" it stays empty.
    auto* data = new QMimeData;
    if (kind == QLatin1String("image")) {
        data->setImageData(main_support::text_image({QStringLiteral("KOV 12345")}, 400, 120));
    } else if (kind == QLatin1String("files")) {
        data->setUrls({QUrl::fromLocalFile(_text_png), QUrl::fromLocalFile(_pdf)});
    } else if (kind == QLatin1String("text")) {
        data->setText(u8("剪贴板文字"));
    }
    QGuiApplication::clipboard()->setMimeData(data);
    QTest::mouseClick(window->btn_paste, Qt::LeftButton);

    // An empty hint in the row stands for the cases that load something; the others are settled as
    // soon as the click returns.
    if (hint.isEmpty()) {
        // A PDF's label follows once the worker has opened it.
        QTRY_COMPARE_WITH_TIMEOUT(window->lbl_file->text(), title, RUN_TIMEOUT_MS);
        QVERIFY(wait_state(*window, WindowState::loaded));
        QVERIFY(window->preview->has_image());
        return;
    }
    QCOMPARE(window->hint->text(), hint);
    // Without an image the label keeps its initial text and no source is set, even when text has
    // been put into the result area.
    QCOMPARE(window->lbl_file->text(), u8("未打开文件"));
    QCOMPARE(window->state(), WindowState::empty);
    if (kind == QLatin1String("text")) {
        QCOMPARE(window->result->edit->toPlainText(), u8("剪贴板文字"));
        QCOMPARE(window->result->stat->text(), u8("来自剪贴板的文本"));
    }
}

void MainWindowTest::drag_and_drop_data() {
    QTest::addColumn<QStringList>("names");  // files in the test folder; "dir/" a folder, "http:" a remote URL
    QTest::addColumn<bool>("image_data");
    QTest::addColumn<bool>("accepted");     // at drag entry
    QTest::addColumn<QString>("title");     // file label after the drop
    QTest::addColumn<QString>("hint");      // once the load has completed

    const QString loaded = u8("已载入，点「开始识别」");
    // The first image is taken and the other two are counted: 3 - 1 = 2.
    QTest::newRow("three images") << QStringList{"a.png", "b.png", "c.png"} << false << true << "a.png"
                                  << loaded + u8("（一次识别一个文件，还有 2 个没处理）");
    // A PDF goes before an image, even one that stands ahead of it in the list. The image left
    // over counts as 1.
    QTest::newRow("image then pdf") << QStringList{"a.png", "report.pdf"} << false << true
                                    << u8("report.pdf · 共 3 页")
                                    << loaded + u8("（一次识别一个文件，还有 1 个没处理）");
    // The hint names three ignored items at most: z.bin, the fourth, is left out. Unsupported
    // items do not count as files still to be handled.
    QTest::newRow("png and four unsupported")
        << QStringList{"w.txt", "a.png", "x.doc", "y.zip", "z.bin"} << false << true << "a.png"
        << loaded + u8("（已忽略不支持的项目：w.txt、x.doc、y.zip）");
    // A folder is treated as an unsupported item and named without its slash.
    QTest::newRow("folder and image") << QStringList{"dir/", "a.png"} << false << true << "a.png"
                                      << loaded + u8("（已忽略不支持的项目：dir）");
    QTest::newRow("upper-case suffix") << QStringList{"PHOTO.PNG"} << false << true << "PHOTO.PNG" << loaded;
    QTest::newRow("upper-case suffixes, image and pdf")
        << QStringList{"PHOTO.JPG", "REPORT.PDF"} << false << true << u8("REPORT.PDF · 共 3 页")
        << loaded + u8("（一次识别一个文件，还有 1 个没处理）");
    // Refused although a file of that name exists in the drop folder and holds a readable image.
    QTest::newRow("name that is only a suffix") << QStringList{".png"} << false << false << QString() << QString();
    QTest::newRow("image data") << QStringList{} << true << true << u8("拖入的图片") << loaded;
    // The address decides here: the drag is refused, although the same image data is accepted in
    // the row before.
    QTest::newRow("remote url with image data") << QStringList{"http:"} << true << false << QString()
                                                << QString();
}

void MainWindowTest::drag_and_drop() {
    QFETCH(QStringList, names);
    QFETCH(bool, image_data);
    QFETCH(bool, accepted);
    QFETCH(QString, title);
    QFETCH(QString, hint);

    // A folder of its own for each row: MinGW's copy_file refuses to
    // overwrite an existing file whatever the options say, and a file the
    // last row's window still had open could not be replaced on Windows
    // anyway. (report.pdf and REPORT.PDF are one file where names ignore case.)
    static int row = 0;
    const fs::path folder = path_of(_files) / ("drop" + std::to_string(row++));
    fs::create_directories(folder / "dir");
    const auto copy = [&](const QString& from, const char* name) {
        if (!fs::exists(folder / name)) fs::copy_file(kov::path_from_utf8(from.toStdString()), folder / name);
    };
    for (const char* name : {"a.png", "b.png", "c.png", "PHOTO.PNG", "PHOTO.JPG", ".png"}) copy(_text_png, name);
    for (const char* name : {"report.pdf", "REPORT.PDF"}) copy(_pdf, name);
    for (const char* name : {"w.txt", "x.doc", "y.zip", "z.bin"}) main_support::write_file(folder / name, "x");

    auto window = ready_window();
    QVERIFY(window);
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& name : names) {
        urls << (name == QLatin1String("http:") ? QUrl(QStringLiteral("http://example.com/a.png"))
                                                : QUrl::fromLocalFile(QString::fromStdString(
                                                      path_text(folder / name.toStdString()))));
    }
    if (!urls.isEmpty()) data.setUrls(urls);
    if (image_data) data.setImageData(main_support::text_image({QStringLiteral("KOV 12345")}, 400, 120));

    const QPoint at(300, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QCOMPARE(window->drop_overlay->isVisible(), accepted);
    if (!accepted) {
        // Refused at entry: no move or drop follows for this drag.
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window.get(), &move);
        QVERIFY(!move.isAccepted());
        return;
    }
    QCOMPARE(window->drop_overlay->label->text(), u8("松开鼠标载入，点「开始识别」"));
    QCOMPARE(window->drop_overlay->geometry(), window->stack->rect());
    if (QTest::currentDataTag() == QLatin1String("three images")) shoot(*window, QStringLiteral("main_drop_overlay"));

    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!window->drop_overlay->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(window->lbl_file->text(), title, RUN_TIMEOUT_MS);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->hint->text(), hint);
}

void MainWindowTest::copy_result_data() {
    QTest::addColumn<QString>("editor");
    QTest::addColumn<QString>("copied");  // empty: nothing to copy, the clipboard untouched
    QTest::addColumn<QString>("hint");

    // Ideographic and no-break spaces, separators and control characters count as white space too,
    // so nothing is left to copy.
    QTest::newRow("white space only") << u8("\u3000 \u00a0\t\n\u001c\u001f\u2029") << QString()
                                      << u8("没有可复制的内容。");
    // White space at both ends is removed before copying and before counting, which leaves 3
    // characters.
    QTest::newRow("spaces and a line break") << u8("  abc \n") << "abc" << u8("已复制 3 个字符。");
    // The space in the middle stays and is counted: 2 + 1 + 2 = 5.
    QTest::newRow("ideographic and no-break spaces")
        << u8("\u3000\u00a0识别 结果\u3000\n\u001e") << u8("识别 结果") << u8("已复制 5 个字符。");
    // Characters are counted, not the UTF-16 units of QString: there are 3 here, although the
    // first and the last take two units each, 5 in all.
    QTest::newRow("outside the basic plane") << u8(" \U00020000a\U0001F600 ") << u8("\U00020000a\U0001F600")
                                             << u8("已复制 3 个字符。");
}

void MainWindowTest::copy_result() {
    QFETCH(QString, editor);
    QFETCH(QString, copied);
    QFETCH(QString, hint);
    auto window = ready_window();
    QVERIFY(window);
    // A known content, to tell an untouched clipboard from one that was overwritten or emptied.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    window->result->edit->setPlainText(editor);
    QTest::mouseClick(window->result->btn_copy, Qt::LeftButton);
    QCOMPARE(window->hint->text(), hint);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied.isEmpty() ? QStringLiteral("before") : copied);
}

void MainWindowTest::export_to_data() {
    QTest::addColumn<bool>("with_result");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written");  // file name
    QTest::addColumn<QString>("start");    // the body starts so

    QTest::newRow("plain") << false << "out.txt" << u8("纯文本 (*.txt)") << "out.txt" << u8("edited");
    // The suffix is appended and the typed one kept, so notes.doc becomes notes.doc.md.
    QTest::newRow("markdown, unknown suffix") << false << "notes.doc" << "Markdown (*.md)" << "notes.doc.md"
                                              << u8("# 识别结果\n\nedited");
    // The suffix follows the filter: a JSON body never lands in a .txt file.
    QTest::newRow("json, text suffix typed") << false << "sample.txt" << "JSON (*.json)" << "sample.txt.json"
                                             << u8("{\n  \"text\": \"edited\"\n}");
    // Upper and lower case make no difference to the suffix: NOTES.MD already fits the filter and
    // gets nothing appended.
    QTest::newRow("capital MD kept") << false << "NOTES.MD" << "Markdown (*.md)" << "NOTES.MD"
                                     << u8("# 识别结果\n\nedited");
    QTest::newRow("capital TXT") << false << "OUT.TXT" << u8("纯文本 (*.txt)") << "OUT.TXT" << u8("edited");
    // With no recognition behind it the JSON holds just the text of the editor.
    QTest::newRow("json without result") << false << "r.json" << "JSON (*.json)" << "r.json"
                                         << u8("{\n  \"text\": \"edited\"\n}");
    // Plain text comes from the editor even when there is a result, so the user's corrections are
    // exported.
    QTest::newRow("plain with result") << true << "r.txt" << u8("纯文本 (*.txt)") << "r.txt" << u8("edited");
    // With a result the heading is followed by data of the run, here the pack and the size of
    // text.png.
    QTest::newRow("markdown with result") << true << "r.md" << "Markdown (*.md)" << "r.md"
                                          << u8("# 识别结果\n\n- 模型包：v4-ch\n- 图幅：640 x 260\n");
    // With a result the JSON is built from the recognised output; the page is null because the
    // source is an image.
    QTest::newRow("json with result") << true << "r.json" << "JSON (*.json)" << "r.json"
                                      << u8("{\n  \"pack\": \"v4-ch\",\n  \"page\": null,");
}

void MainWindowTest::export_to() {
    QFETCH(bool, with_result);
    QFETCH(QString, chosen);
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(QString, start);
    auto window = ready_window();
    QVERIFY(window);
    if (with_result) {
        load(*window, _text_png);
        QVERIFY(wait_state(*window, WindowState::loaded));
        QTest::mouseClick(window->btn_run, Qt::LeftButton);
        QVERIFY(wait_state(*window, WindowState::done));
    }
    window->result->edit->setPlainText(QStringLiteral("edited"));

    QTemporaryDir out;
    const fs::path target =
        main_support::export_and_wait(*window, kov::path_from_utf8((out.path() + '/' + chosen).toStdString()), filter);
    QCOMPARE(QString::fromStdString(path_text(target.filename())), written);
    QFile file(QString::fromStdString(path_text(target)));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString body = QString::fromUtf8(file.readAll());
    QVERIFY2(body.startsWith(main_support::with_line_breaks(start)), qPrintable(body));
    QCOMPARE(window->hint->text(), u8("已导出 %1").arg(written));
    if (with_result && filter.startsWith(QLatin1String("Markdown"))) {
        QVERIFY(body.endsWith(main_support::with_line_breaks(QStringLiteral("ms\n\nedited"))));
    }
    if (filter.startsWith(QString::fromUtf8("纯文本"))) QCOMPARE(body, QStringLiteral("edited"));
    if (with_result && filter.startsWith(QLatin1String("JSON"))) QVERIFY(!body.contains(QStringLiteral("edited")));
}

void MainWindowTest::export_failure_data() {
    QTest::addColumn<QString>("where");  // "read-only folder", "missing folder" or "folder in the way"
    QTest::newRow("read-only folder") << "read-only folder";
    QTest::newRow("missing folder") << "missing folder";
    QTest::newRow("folder in the way") << "folder in the way";
}

void MainWindowTest::export_failure() {
    QFETCH(QString, where);
    QTemporaryDir out;
    const fs::path folder = path_of(out);
    fs::path chosen = folder / "out.txt";
    const auto writable = [&folder] {
        main_support::write_file(folder / "probe", "x");
        std::error_code error;
        return fs::remove(folder / "probe", error);
    };
    bool immutable = false;
    const auto restore = qScopeGuard([&] {
        if (immutable) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), out.path()});
        fs::permissions(folder, fs::perms::owner_all);
    });
    if (where == QLatin1String("read-only folder")) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        // An administrator writes into it anyway; an immutable folder stops
        // him too, where the file system has the flag.
        if (writable()) {
            immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), out.path()}) == 0;
            if (writable()) QSKIP("this user can write into a read-only folder");
        }
    } else if (where == QLatin1String("missing folder")) {
        chosen = folder / "missing" / "folder" / "out.txt";
    } else {
        fs::create_directories(chosen);
    }

    auto window = ready_window();
    QVERIFY(window);
    window->result->edit->setPlainText(QStringLiteral("text"));
    const QString before = window->hint->text();
    BoxWatcher watcher;
    const fs::path target = main_support::export_and_wait(*window, chosen, u8("纯文本 (*.txt)"));
    QVERIFY(target.empty());
    QCOMPARE(watcher.boxes().size(), std::size_t{1});
    QCOMPARE(watcher.boxes()[0].title, u8("导出失败"));
    QVERIFY(!watcher.boxes()[0].text.isEmpty());
    QCOMPARE(window->hint->text(), before);
    QVERIFY(!fs::is_regular_file(chosen));
}

std::unique_ptr<MainWindow> MainWindowTest::window_with_slow_export(const QTemporaryDir& dir, QString& page) {
    page = QDir(dir.path()).filePath(QStringLiteral("page.png"));
    if (!QFile::copy(_text_png, page)) return nullptr;
    auto window = ready_window();
    if (!window) return nullptr;
    load(*window, page);
    if (!wait_state(*window, WindowState::loaded)) return nullptr;
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    if (!wait_state(*window, WindowState::done)) return nullptr;
    if (!QFile::remove(page) || !QFile::copy(_noise_png, page)) return nullptr;
    return window;
}

// The searchable PDF is written by the worker: the click returns before the
// file is there, the event loop keeps running meanwhile, and the file that
// arrives is a complete one with the text layer.
void MainWindowTest::export_runs_while_the_window_goes_on() {
    QTemporaryDir dir;
    QString page;
    auto window = window_with_slow_export(dir, page);
    QVERIFY(window);
    const fs::path chosen = path_of(dir) / "out.pdf";
    int ticks_while_exporting = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, window.get(), [&] {
        if (window->exports()->exporting()) ++ticks_while_exporting;
    });
    timer.start(5);
    QSignalSpy ended(window->exports(), &ui::WindowExports::exportEnded);
    // The hint as the export ends (a later preview has its own).
    QString hint_at_end;
    connect(window->exports(), &ui::WindowExports::exportEnded, window.get(),
            [&] { hint_at_end = window->hint->text(); });
    BoxWatcher watcher;

    QCOMPARE(window->export_to(chosen, u8("可搜索 PDF (*.pdf)")), chosen);
    QVERIFY(window->exports()->exporting());
    QVERIFY2(!fs::exists(chosen), "the file was written before the call returned");
    const auto* dialog = window->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QCOMPARE(dialog->windowModality(), Qt::NonModal);
    // The user goes on meanwhile: another image replaces the source and its
    // result. The export wrote from its own copies.
    load(*window, _blank_png);
    window->result->edit->setPlainText(QStringLiteral("edited meanwhile"));
    QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty(); }, RUN_TIMEOUT_MS));

    QCOMPARE(ended.front().at(1).toBool(), true);
    QVERIFY2(ticks_while_exporting > 0, "no timer ran while the export was written");
    QCOMPARE(hint_at_end, u8("已导出 out.pdf"));
    QVERIFY(watcher.boxes().empty());
    QTRY_VERIFY(window->findChild<QProgressDialog*>() == nullptr);
    const auto text = main_support::poppler(QStringLiteral("pdftotext"), {QString::fromStdString(path_text(chosen)),
                                                                            QStringLiteral("-")});
    if (!text) QSKIP("poppler-utils are not installed");
    QVERIFY2(text->contains("KOV"), text->constData());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("out.pdf"),
                                                                   QStringLiteral("page.png")}));
}

void MainWindowTest::cancelled_export_leaves_the_target_data() {
    QTest::addColumn<bool>("existing");  // a file of the target's name is there before
    QTest::newRow("new file") << false;
    QTest::newRow("existing file") << true;
}

// 取消 in the progress dialog: no file, no temporary, the old file as it was.
void MainWindowTest::cancelled_export_leaves_the_target() {
    QFETCH(bool, existing);
    QTemporaryDir dir;
    QString page;
    auto window = window_with_slow_export(dir, page);
    QVERIFY(window);
    const fs::path chosen = path_of(dir) / "out.pdf";
    if (existing) main_support::write_file(chosen, "old");
    QSignalSpy ended(window->exports(), &ui::WindowExports::exportEnded);
    BoxWatcher watcher;

    QCOMPARE(window->export_to(chosen, u8("可搜索 PDF (*.pdf)")), chosen);
    auto* dialog = window->findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QPushButton* cancel = nullptr;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == u8("取消")) cancel = button;
    QVERIFY(cancel);
    cancel->click();
    QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty(); }, RUN_TIMEOUT_MS));

    QCOMPARE(ended.front().at(1).toBool(), false);
    QVERIFY(!window->exports()->exporting());
    QCOMPARE(window->hint->text(), u8("已取消导出，没有写入文件。"));
    QVERIFY(watcher.boxes().empty());
    QStringList expected{QStringLiteral("page.png")};
    if (existing) expected.prepend(QStringLiteral("out.pdf"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
    if (existing) {
        QFile old(QString::fromStdString(path_text(chosen)));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }
}

// The window closes while its export is written: the close ends it, and
// what it had begun is gone by the time the window is closed.
void MainWindowTest::closing_during_export_leaves_nothing() {
    QTemporaryDir dir;
    QString page;
    auto window = window_with_slow_export(dir, page);
    QVERIFY(window);
    const fs::path chosen = path_of(dir) / "out.pdf";
    BoxWatcher watcher;
    QSignalSpy progress(window->session(), &ui::RecognitionSession::exportProgress);

    QCOMPARE(window->export_to(chosen, u8("可搜索 PDF (*.pdf)")), chosen);
    // Under way on the worker: its first step has been reported.
    QVERIFY(QTest::qWaitFor([&] { return !progress.isEmpty(); }, RUN_TIMEOUT_MS));
    QVERIFY(window->close());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("page.png")});
    QVERIFY(window->worker().wait_ended(std::chrono::milliseconds(0)));
    QCoreApplication::processEvents();
    QVERIFY(watcher.boxes().empty());
}

void MainWindowTest::failure_in_handler_data() {
    QTest::addColumn<bool>("from_click");
    QTest::addColumn<bool>("with_stderr");
    QTest::newRow("button handler") << true << true;
    QTest::newRow("timer") << false << true;
    QTest::newRow("timer, no standard error stream") << false << false;
}

void MainWindowTest::failure_in_handler() {
    QFETCH(bool, from_click);
    QFETCH(bool, with_stderr);
    auto window = ready_window();
    QVERIFY(window);
    BoxWatcher watcher;
    const QString message = u8("处理函数里的故障");

    // As in a windowed program without a console: no standard error stream.
    int saved_stderr = -1;
    if (!with_stderr) {
#ifdef _WIN32
        QSKIP("closes the standard error stream the POSIX way");
#else
        // Writes out what is still buffered while the stream exists; the duplicate made next keeps
        // the stream itself for later.
        std::fflush(stderr);
        saved_stderr = ::dup(2);
        ::close(2);
        // Confirms the precondition of this row as the program itself sees it.
        QVERIFY(!ui::has_stderr());
#endif
    }
    // Brings the stream back however the test ends, so that later tests can write to it again.
    const auto restore_stderr = qScopeGuard([saved_stderr] {
#ifndef _WIN32
        if (saved_stderr >= 0) {
            ::dup2(saved_stderr, 2);
            ::close(saved_stderr);
        }
#endif
    });

    if (from_click) {
        // Added to the window's own handlers for the click, which stay connected. The exception
        // leaves the slot during the mouse event.
        connect(window->btn_overlay, &QPushButton::clicked, window.get(),
                [message] { throw std::runtime_error(message.toStdString()); });
        QTest::mouseClick(window->btn_overlay, Qt::LeftButton);
    } else {
        // Thrown once the wait below runs the event loop, so no widget event is involved.
        QTimer::singleShot(0, window.get(), [message] { throw std::runtime_error(message.toStdString()); });
    }
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), std::size_t{1}, 5000);
    QCOMPARE(watcher.boxes()[0].title, u8("程序出错"));
    // Text may stand in front of the message, but the message itself must be at the end and all of
    // it on one line.
    QVERIFY2(watcher.boxes()[0].text.endsWith(message), qPrintable(watcher.boxes()[0].text));
    QVERIFY(!watcher.boxes()[0].text.contains(QLatin1Char('\n')));

    // The window goes on working.
    QVERIFY(window->isVisible());
    // Loading an image takes the worker, its reports and the event loop, so it shows that these
    // still work together after the failure.
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->hint->text(), HINT_LOADED);
}

void MainWindowTest::settings_failure_reaches_last_resort_handler() {
    // Two ready packs, and a settings file that cannot be replaced (a folder
    // stands in its place): putting the other pack to use fails in the panel.
    QTemporaryDir root;
    const fs::path folder = path_of(root);
    for (const char* id : {"v4-ch", "v5-multi"}) {
        const QString error = main_support::build_fixture_pack(folder, id);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // The inner folder keeps settings.json from being empty, so it cannot simply be removed as a
    // file or an empty folder could.
    fs::create_directories(folder / "KOV-OCR" / "settings.json" / "in-the-way");
    use_app_data(folder);
    MainWindow window;
    window.show();
    // The folder in place of the settings does not hinder the start, and v4-ch is the pack in use.
    QTRY_COMPARE_WITH_TIMEOUT(window.hint->text(), HINT_MODEL_READY, RUN_TIMEOUT_MS);

    BoxWatcher watcher;
    ui::PackRow* row = window.welcome->panel->row(QStringLiteral("v5-multi"));
    QVERIFY(row);
    // Sent from a timer, so that the exception ends up in the application's handler and does not
    // come straight back into this test.
    QTimer::singleShot(0, row, [row] { emit row->useRequested(QStringLiteral("v5-multi")); });
    QTRY_COMPARE_WITH_TIMEOUT(watcher.boxes().size(), std::size_t{1}, 5000);
    QCOMPARE(watcher.boxes()[0].title, u8("程序出错"));
    QVERIFY(!watcher.boxes()[0].text.isEmpty());
    QVERIFY(!watcher.boxes()[0].text.contains(QLatin1Char('\n')));
    // No pack change was announced, and the window goes on working.
    QCOMPARE(window.model_chip->text(), u8("模型：") + V4_TITLE);
    load(window, _text_png);
    QVERIFY(wait_state(window, WindowState::loaded));
}

void MainWindowTest::close_during_recognition() {
    // The large page keeps the worker inside the pipeline for a while.
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _big_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    // Closes and records any box or dialog that the close might bring up, which would otherwise
    // hold up the test.
    BoxWatcher watcher;
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    const engine::JobId job = window->current_job();
    // Waits until the worker has taken up the job. Before that the close would meet a job that is
    // merely queued.
    QTRY_COMPARE_WITH_TIMEOUT(window->worker().current_job(), job, RUN_TIMEOUT_MS);

    // A warning and no failure: a fast machine may finish the page first, and the checks below
    // hold in that case too.
    if (!window->worker().busy()) qWarning("the run ended before the close; the exit path under a busy worker is not exercised");
    // True means that the window accepted the close, without a question to the user.
    QVERIFY(window->close());
    QVERIFY(!window->isVisible());
    // About ten polls of the watcher, while a box needs two to be recorded.
    QTest::qWait(200);
    QVERIFY(watcher.boxes().empty());
    QCOMPARE(watcher.other_modals(), 0);
    // Reports after the close are dropped by the worker; the window is gone
    // before the job ends.
    window.reset();
    // Runs the event loop once more without the window, so that a late report still addressed to
    // it would show up here.
    QTest::qWait(100);
}

int main(int argc, char** argv) {
    // The program's own application object: its style, font and failure handler.
    int result = 0;
    {
        ui::DesktopApplication app(argc, argv);
        MainWindowTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    return main_support::end_process(result);
}

#include "main_window_test.moc"
