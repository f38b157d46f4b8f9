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
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "main_support.h"
#include "models/settings.h"
#include "platform/platform.h"
#include "ui/desktop_application.h"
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
};

void MainFlowTest::initTestCase() {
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

int main(int argc, char** argv) {
    // The program's own application object: style, translation, failure handler.
    ui::DesktopApplication app(argc, argv);
    MainFlowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_flow_test.moc"
