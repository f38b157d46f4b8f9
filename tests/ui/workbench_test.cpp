// The workbench as a user meets it, with the real widgets, the real worker
// and a ready pack built from the test models: the keys that must act in
// every state of the window.
#include <filesystem>
#include <memory>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "main_support.h"
#include "platform/platform.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;
using main_support::load;
using main_support::path_of;
using main_support::wait_state;
using ui::MainWindow;
using ui::WindowState;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

QString path_text(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

}  // namespace

class WorkbenchTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    fs::path _ready;
    QString _text_png;

    // A shown, active window whose pack has loaded; null when it did not load.
    std::unique_ptr<MainWindow> ready_window() {
        auto window = main_support::ready_window(_ready);
        if (!window) return nullptr;
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get())) return nullptr;
        return window;
    }

private slots:
    void initTestCase();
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
}

void WorkbenchTest::run_key_after_state_change_data() {
    // How the first run, started with Ctrl+R, ends before Ctrl+R is pressed
    // again: the run button's caption has changed twice by then.
    QTest::addColumn<bool>("cancel");
    QTest::newRow("run finished") << false;
    QTest::newRow("run cancelled with Ctrl+R") << true;
}

void WorkbenchTest::run_key_after_state_change() {
    QFETCH(bool, cancel);
    auto window = ready_window();
    QVERIFY(window);
    load(*window, _text_png);
    QVERIFY(wait_state(*window, WindowState::loaded));

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(window->state(), WindowState::running);
    if (cancel) {
        QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
        QCOMPARE(window->state(), WindowState::loaded);
    } else {
        QVERIFY(wait_state(*window, WindowState::done));
    }
    QCOMPARE(window->btn_run->text(), u8("开始识别"));

    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(window->state(), WindowState::running);
    QVERIFY(wait_state(*window, WindowState::done));
    QVERIFY(window->btn_run->toolTip().contains(QStringLiteral("Ctrl+R")));
}

QTEST_MAIN(WorkbenchTest)
#include "workbench_test.moc"
