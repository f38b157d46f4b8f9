// Window tests of damaged and locked inputs: the warning about an image read
// only in part.
#include <filesystem>
#include <memory>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "engine/engine_texts.h"
#include "hostile_files_support.h"
#include "io_image_support.h"
#include "main_support.h"
#include "platform/platform.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"

namespace fs = std::filesystem;

using main_support::path_of;
using main_support::wait_state;
using ui::MainWindow;
using ui::WindowState;

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

}  // namespace

class MainInputTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _ready_root;
    QTemporaryDir _files;
    QTemporaryDir _home;
    fs::path _ready;

private slots:
    void initTestCase();
    void image_warning_in_hint_data();
    void image_warning_in_hint();
};

void MainInputTest::initTestCase() {
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files.isValid());
    QVERIFY(_home.isValid());
    qputenv("HOME", _home.path().toUtf8());
    _ready = path_of(_ready_root);
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void MainInputTest::image_warning_in_hint_data() {
    QTest::addColumn<int>("per_mille");  // of the JPEG's bytes kept
    QTest::addColumn<bool>("warned");
    QTest::newRow("whole") << 1000 << false;
    QTest::newRow("truncated") << 600 << true;
}

void MainInputTest::image_warning_in_hint() {
    QFETCH(int, per_mille);
    QFETCH(bool, warned);
    const QImage page = main_support::text_image({QStringLiteral("TOP 123"), QStringLiteral("BOTTOM 456")}, 640, 240);
    const engine::ImageBytes jpeg = io_support::truncated_to(io_support::encode(page, "jpeg", 95), per_mille);
    const QString file = QDir(_files.path()).filePath(QStringLiteral("scan_%1.jpg").arg(per_mille));
    io_support::write_file(kov::path_from_utf8(file.toStdString()), jpeg);

    auto window = main_support::ready_window(_ready);
    QVERIFY(window);
    main_support::load(*window, file);
    QVERIFY(wait_state(*window, WindowState::loaded));
    QTest::mouseClick(window->btn_run, Qt::LeftButton);
    QVERIFY(wait_state(*window, WindowState::done));

    // The hint carries the run's time and, for the damaged file, the
    // program's own warning after it.
    const QString hint = window->hint->text();
    QVERIFY2(hint.startsWith(u8("完成 · ")), qPrintable(hint));
    const QString warning = u8(" · ") + u8(engine::IMAGE_INCOMPLETE);
    QCOMPARE(hint.contains(warning), warned);
    QVERIFY(!window->current_output()->lines.empty());
}

int main(int argc, char** argv) {
    ui::DesktopApplication app(argc, argv);
    MainInputTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "main_input_test.moc"
