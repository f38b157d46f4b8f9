// Window tests of the flow: Qt's own texts in Chinese, a page range followed
// by a run, a pack switch that fails, and the export file name that follows
// the chosen filter.
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "main_support.h"
#include "models/settings.h"
#include "platform/platform.h"
#include "ui/desktop_application.h"
#include "ui/elided_label.h"
#include "ui/main_window.h"
#include "ui/model_panel.h"
#include "ui/pack_row.h"
#include "ui/pdf_navigator.h"
#include "ui/preview_view.h"
#include "ui/result_panel.h"
#include "ui/welcome_page.h"

namespace fs = std::filesystem;

using main_support::BoxWatcher;
using main_support::path_of;
using main_support::RUN_TIMEOUT_MS;
using main_support::wait_state;
using ui::MainWindow;
using ui::WindowState;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

QString stored_active_pack() {
    const nlohmann::ordered_json settings = models::load_settings();
    const auto it = settings.find("active_pack");
    return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

// What an export dialog showed: the proposal first, then the name after the
// test switched the filter.
struct ExportDialogSeen {
    QString proposal;
    QString proposal_filter;
    QString after_switch;
};

// Answers the next save dialog from the event loop: optionally types `typed`,
// switches the file-type box to `filter` as a user would, notes the name the
// dialog then holds, and accepts it when `accept` (else cancels).
void answer_export_dialog(ExportDialogSeen& seen, const QString& typed, const QString& filter, bool accept) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, typed, filter, accept] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        timer->deleteLater();
        seen.proposal = QFileInfo(dialog->selectedFiles().value(0)).fileName();
        seen.proposal_filter = dialog->selectedNameFilter();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        if (!edit || !types) {
            dialog->reject();  // the checks then fail instead of hanging
            return;
        }
        if (!typed.isEmpty()) edit->setText(typed);
        // As a pick from the list: the box changes and says it was chosen.
        types->setFocus(Qt::MouseFocusReason);
        const int index = types->findText(filter);
        types->setCurrentIndex(index);
        emit types->activated(index);
        emit types->textActivated(filter);
        seen.after_switch = edit->text();
        if (accept) {
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        } else {
            dialog->reject();
        }
    });
    timer->start();
}

}  // namespace

class MainFlowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    QTemporaryDir _home;
    fs::path _ready;
    QString _pdf;  // four pages
    QString _scan_png;

    std::unique_ptr<MainWindow> ready_window() { return main_support::ready_window(_ready); }

private slots:
    void initTestCase();
    void qt_texts_are_chinese();
    void range_then_run();
    void failed_pack_switch_returns_to_pack_in_use();
    void export_name_follows_filter_data();
    void export_name_follows_filter();
    void export_proposes_last_filter();
    void pdf_opens_on_the_worker();
    void layout_stays_still_data();
    void layout_stays_still();
};

void MainFlowTest::initTestCase() {
    // Qt's own file dialog, as on Linux: the tests answer dialogs through
    // its widgets, which the system's dialog on Windows does not have (and
    // a native dialog closed from code reports that it was accepted).
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    QVERIFY(_home.isValid());
    qputenv("HOME", _home.path().toUtf8());
    _ready = path_of(_ready_root);
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    _pdf = QDir(_files.path()).filePath(QStringLiteral("four.pdf"));
    QVERIFY(main_support::write_pdf(_pdf, {"PAGE 1", "PAGE 2", "PAGE 3", "PAGE 4"}));
    _scan_png = QDir(_files.path()).filePath(QStringLiteral("scan.png"));
    QVERIFY(main_support::text_image({QStringLiteral("KOV 12345")}, 640, 160).save(_scan_png, "PNG"));
}

void MainFlowTest::qt_texts_are_chinese() {
    // The application object of this test is the program's own, which loads
    // Qt's translation before any window exists.
    QMessageBox box(QMessageBox::Question, u8("标题"), u8("正文"), QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), u8("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), u8("取消"));
    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Close);
    QCOMPARE(buttons.button(QDialogButtonBox::Save)->text(), u8("保存"));
    QCOMPARE(buttons.button(QDialogButtonBox::Close)->text(), u8("关闭"));
}

void MainFlowTest::range_then_run() {
    auto window = ready_window();
    QVERIFY(window);
    window->load_pdf(kov::path_from_utf8(_pdf.toStdString()));
    QVERIFY(wait_state(*window, WindowState::loaded));
    window->range_from->setValue(2);
    window->range_to->setValue(3);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));

    // The page on display is the last of the range, and the box says so.
    QCOMPARE(window->page_spin->value(), 3);
    QVERIFY(window->target());
    QCOMPARE(window->target()->page, 2);

    // The run recognises that page; the preview does not flip.
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    QVERIFY2(window->hint->text().endsWith(u8(" · 第 3 页")), qPrintable(window->hint->text()));
    QCOMPARE(window->current_output()->page, 2);
    QCOMPARE(window->page_spin->value(), 3);
}

void MainFlowTest::failed_pack_switch_returns_to_pack_in_use() {
    QTemporaryDir root;
    const fs::path folder = path_of(root);
    QVERIFY(main_support::build_fixture_pack(folder, "v4-ch").isEmpty());
    // A second pack that is ready by its sizes but cannot be loaded.
    main_support::place_unloadable_pack(folder, "v5-multi");
    auto window = main_support::ready_window(folder);
    QVERIFY(window);
    const QString chip = window->model_chip->text();
    QCOMPARE(chip, u8("模型：PP-OCRv4 中英"));

    BoxWatcher watcher;
    ui::ModelPanel* panel = window->welcome->panel;
    panel->use_pack(QStringLiteral("v5-multi"));
    QCOMPARE(stored_active_pack(), QStringLiteral("v5-multi"));
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.boxes().empty(), RUN_TIMEOUT_MS);
    QCOMPARE(watcher.boxes().front().title, u8("识别失败"));

    // Chip, stored choice and the panel's rows are back on the pack in use.
    QCOMPARE(window->model_chip->text(), chip);
    QCOMPARE(stored_active_pack(), QStringLiteral("v4-ch"));
    QVERIFY(!panel->row(QStringLiteral("v4-ch"))->btn_use->isEnabled());
    QVERIFY(panel->row(QStringLiteral("v5-multi"))->btn_use->isEnabled());

    // A run goes on with that pack and says so.
    main_support::load(*window, _scan_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));
    QCOMPARE(window->current_output()->pack_id, std::string("v4-ch"));
}

void MainFlowTest::export_name_follows_filter_data() {
    QTest::addColumn<QString>("typed");   // empty: the proposal is kept
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("name");    // in the dialog after the switch
    QTest::newRow("markdown") << QString() << "Markdown (*.md)" << "scan.md";
    QTest::newRow("json") << QString() << "JSON (*.json)" << "scan.json";
    QTest::newRow("json, then text again") << "scan.json" << u8("纯文本 (*.txt)") << "scan.txt";
    QTest::newRow("a name without suffix gets one") << "notes" << "JSON (*.json)" << "notes.json";
    QTest::newRow("upper-case export suffix replaced") << "SCAN.TXT" << "Markdown (*.md)" << "SCAN.md";
}

void MainFlowTest::export_name_follows_filter() {
    QFETCH(QString, typed);
    QFETCH(QString, filter);
    QFETCH(QString, name);
    auto window = ready_window();
    QVERIFY(window);
    main_support::load(*window, _scan_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    window->result->edit->setPlainText(QStringLiteral("text"));

    ExportDialogSeen seen;
    answer_export_dialog(seen, typed, filter, false);
    QTest::mouseClick(window->result->btn_export, Qt::LeftButton);
    QCOMPARE(seen.proposal, QStringLiteral("scan.txt"));
    QCOMPARE(seen.after_switch, name);
}

void MainFlowTest::export_proposes_last_filter() {
    auto window = ready_window();
    QVERIFY(window);
    main_support::load(*window, _scan_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    window->result->edit->setPlainText(QStringLiteral("text"));

    QTemporaryDir out;
    ExportDialogSeen first;
    answer_export_dialog(first, QDir(out.path()).filePath(QStringLiteral("scan")), QStringLiteral("JSON (*.json)"),
                         true);
    QTest::mouseClick(window->result->btn_export, Qt::LeftButton);
    QTRY_COMPARE(window->hint->text(), u8("已导出 scan.json"));
    QVERIFY(QFileInfo::exists(QDir(out.path()).filePath(QStringLiteral("scan.json"))));

    // The next export starts where the last one ended: JSON, ".json".
    ExportDialogSeen second;
    answer_export_dialog(second, QString(), QStringLiteral("JSON (*.json)"), false);
    QTest::mouseClick(window->result->btn_export, Qt::LeftButton);
    QCOMPARE(second.proposal, QStringLiteral("scan.json"));
    QCOMPARE(second.proposal_filter, QStringLiteral("JSON (*.json)"));
}

void MainFlowTest::pdf_opens_on_the_worker() {
    auto window = ready_window();
    QVERIFY(window);
    main_support::load(*window, _scan_png);
    QVERIFY(wait_state(*window, WindowState::loaded));

    // load_pdf returns at once; the image on display stays until the
    // document is open, and the hint says what is going on.
    window->load_pdf(kov::path_from_utf8(_pdf.toStdString()));
    QVERIFY(window->pdf_opening());
    QCOMPARE(window->hint->text(), u8("正在打开 four.pdf…"));
    QCOMPARE(window->lbl_file->text(), QStringLiteral("scan.png"));
    QCOMPARE(window->state(), WindowState::loaded);
    QTRY_VERIFY_WITH_TIMEOUT(!window->pdf_opening(), RUN_TIMEOUT_MS);
    QCOMPARE(window->lbl_file->text(), u8("four.pdf · 共 4 页"));
    QVERIFY(wait_state(*window, WindowState::loaded));
    QCOMPARE(window->target()->page, 0);

    // A document that cannot be opened leaves the page on display, its hint
    // and its state.
    QTemporaryDir dir;
    const QString bad = main_support::write_file(path_of(dir) / "bad.pdf", "%PDF-1.4 not really");
    const QString page_hint = window->hint->text();
    BoxWatcher watcher;
    QVERIFY(main_support::open_pdf(*window, bad));
    QTRY_COMPARE(watcher.boxes().size(), std::size_t{1});
    QCOMPARE(watcher.boxes()[0].title, u8("打不开 PDF"));
    // What went wrong is said in Chinese first; the library's words follow.
    QVERIFY2(watcher.boxes()[0].text.startsWith(u8("bad.pdf：文件不是 PDF，或已损坏。")),
             qPrintable(watcher.boxes()[0].text));
    QCOMPARE(window->hint->text(), page_hint);
    QCOMPARE(window->lbl_file->text(), u8("four.pdf · 共 4 页"));
    QCOMPARE(window->state(), WindowState::loaded);
    QVERIFY(!window->preview->is_scanning());

    // An image loaded while a document opens wins: the late count is ignored.
    window->load_pdf(kov::path_from_utf8(_pdf.toStdString()));
    main_support::load(*window, _scan_png);
    QVERIFY(!window->pdf_opening());
    QVERIFY(wait_state(*window, WindowState::loaded));
    QVERIFY(main_support::drain_worker(*window));
    QCOMPARE(window->lbl_file->text(), QStringLiteral("scan.png"));
    QVERIFY(!window->btn_all->isVisible());
}

void MainFlowTest::layout_stays_still_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("1600x1000") << QSize(1600, 1000);
    QTest::newRow("1280x720") << QSize(1280, 720);
    QTest::newRow("860x560 minimum") << QSize(860, 560);
}

// The workbench at three window sizes, one shot per state (with
// KOV_VIEW_SHOT_DIR): nothing moves when a result, a paste or a document
// arrives, the result side is never wider than the preview, and a long file
// name is shortened in the middle while the page count stays.
void MainFlowTest::layout_stays_still() {
    QFETCH(QSize, size);
    const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    auto window = ready_window();
    QVERIFY(window);
    window->resize(size);
    QTest::qWait(100);
    QCOMPARE(window->size(), size);
    main_support::shoot(*window, QStringLiteral("flow_%1_1_ready").arg(tag));

    const auto splitter_sizes = [&window] { return window->split->sizes(); };
    const auto preview_top = [&window] { return window->preview->mapTo(window.get(), QPoint()).y(); };

    main_support::load(*window, _scan_png);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::qWait(50);
    const QList<int> sizes = splitter_sizes();
    const int top = preview_top();
    QVERIFY2(sizes.value(1) <= sizes.value(0), qPrintable(tag));
    main_support::shoot(*window, QStringLiteral("flow_%1_2_loaded").arg(tag));

    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QTest::qWait(30);
    main_support::shoot(*window, QStringLiteral("flow_%1_3_running").arg(tag));
    QVERIFY(wait_state(*window, WindowState::done));
    QTest::qWait(50);
    QCOMPARE(splitter_sizes(), sizes);
    main_support::shoot(*window, QStringLiteral("flow_%1_4_done").arg(tag));

    // A document with a long name: the PDF row opens without moving the
    // workbench, and the name gives way before the page count.
    QTemporaryDir dir;
    const QString long_pdf = QDir(dir.path()).filePath(
        u8("二〇二六年第四季度华东区域销售与库存综合分析报告（终稿，含附录与图表说明）.pdf"));
    QVERIFY(QFile::copy(_pdf, long_pdf));
    window->load_pdf(kov::path_from_utf8(long_pdf.toStdString()));
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::qWait(50);
    QCOMPARE(preview_top(), top);
    QCOMPARE(splitter_sizes(), sizes);
    QVERIFY2(window->lbl_file->text().endsWith(u8(" · 共 4 页")), qPrintable(window->lbl_file->text()));
    QCOMPARE(window->lbl_file->toolTip(), QFileInfo(long_pdf).fileName() + u8(" · 共 4 页"));
    if (window->lbl_file->text() != window->lbl_file->toolTip()) {
        QVERIFY2(window->lbl_file->text().contains(u8("…")), qPrintable(window->lbl_file->text()));
        QVERIFY(window->lbl_file->text().startsWith(u8("二〇")));
    }
    main_support::shoot(*window, QStringLiteral("flow_%1_5_pdf").arg(tag));

    window->range_from->setValue(1);
    window->range_to->setValue(2);
    QTest::mouseClick(window->btn_all, Qt::LeftButton);
    QTest::qWait(30);
    main_support::shoot(*window, QStringLiteral("flow_%1_6_range_running").arg(tag));
    QVERIFY(wait_state(*window, WindowState::done));
    QTest::qWait(50);
    QCOMPARE(preview_top(), top);
    QCOMPARE(splitter_sizes(), sizes);
    main_support::shoot(*window, QStringLiteral("flow_%1_7_range_done").arg(tag));
}

int main(int argc, char** argv) {
    // The program's own application object: style, translation, failure handler.
    int result = 0;
    {
        ui::DesktopApplication app(argc, argv);
        MainFlowTest test;
        result = QTest::qExec(&test, argc, argv);
    }
    return main_support::end_process(result);
}

#include "main_flow_test.moc"
