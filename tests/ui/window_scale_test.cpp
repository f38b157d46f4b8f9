// The window's first size on a 1600 x 1000 screen at 100 %, 150 % and 200 %
// scale: each scale runs in a child process of this test (the scale factor is
// fixed when the application starts), which shows the window and reports
// where the screen, the window and every control of the header and the
// status bar lie; the parent checks that all of them are on the screen.
#include <filesystem>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include "engine/ocr_worker.h"
#include "main_support.h"
#include "platform/platform.h"
#include "ui/desktop_application.h"
#include "ui/main_window.h"
#include "ui/window_header.h"

namespace {

constexpr int SCREEN_WIDTH = 1600;
constexpr int SCREEN_HEIGHT = 1000;

QString rect_text(const QRect& r) {
    return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QRect rect_of(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 4) return {};
    return {parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt()};
}

// The child: the window as a user first sees it, in screen coordinates.
int child_main(int argc, char** argv) {
    ui::DesktopApplication app(argc, argv);
    ui::MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    QTest::qWait(300);
    QTextStream out(stdout);
    out << "screen " << rect_text(window.screen()->availableGeometry()) << '\n';
    out << "window " << rect_text(window.frameGeometry()) << '\n';
    auto* header = window.findChild<ui::WindowHeader*>();
    QList<QWidget*> controls;
    for (QAbstractButton* button : header->findChildren<QAbstractButton*>()) controls << button;
    controls << window.model_chip << window.hint << window.statusBar();
    for (QWidget* control : controls) {
        if (!control->isVisible()) continue;
        const QRect global(control->mapToGlobal(QPoint(0, 0)), control->size());
        QString name = control->objectName();
        if (auto* button = qobject_cast<QAbstractButton*>(control)) name = button->text();
        if (auto* label = qobject_cast<QLabel*>(control)) name = label->text();
        if (name.isEmpty()) name = QString::fromLatin1(control->metaObject()->className());
        // A button narrower than its caption asks for shows it cut.
        const int wanted = qobject_cast<QAbstractButton*>(control) ? control->sizeHint().width() : 0;
        out << "control " << rect_text(global) << ' ' << wanted << ' ' << name << '\n';
    }
    return 0;
}

}  // namespace

class WindowScaleTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _data;
    // The platform option is split at spaces: a folder name without any.
    QTemporaryDir _config{QDir::tempPath() + QStringLiteral("/kov-screen-XXXXXX")};
    QString _screen_file;

private slots:
    void initTestCase();
    void first_size_fits_the_screen_data();
    void first_size_fits_the_screen();
};

void WindowScaleTest::initTestCase() {
    QVERIFY(_data.isValid() && _config.isValid());
    const QString error = main_support::build_fixture_pack(main_support::path_of(_data), "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
    _screen_file = _config.filePath(QStringLiteral("screen.json"));
    QFile file(_screen_file);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"screens\": [{\"name\": \"wide\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                              "\"logicalDpi\": 96, \"logicalBaseDpi\": 96}]}")
                   .arg(SCREEN_WIDTH)
                   .arg(SCREEN_HEIGHT)
                   .toUtf8());
}

void WindowScaleTest::first_size_fits_the_screen_data() {
    QTest::addColumn<QString>("scale");
    QTest::newRow("100 %") << "1";
    QTest::newRow("150 %") << "1.5";
    QTest::newRow("200 %") << "2";
}

void WindowScaleTest::first_size_fits_the_screen() {
    QFETCH(QString, scale);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    // The file is named relative to the child's folder: Qt splits the
    // platform option at colons, so a Windows path (C:/...) would be cut.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + QFileInfo(_screen_file).fileName());
    env.insert(QStringLiteral("LOCALAPPDATA"), _data.path());
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(_config.path());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    QVERIFY(child.waitForFinished(main_support::RUN_TIMEOUT_MS));
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1 (%2): %3")
                            .arg(child.exitCode())
                            .arg(child.exitStatus() == QProcess::NormalExit ? "normal" : "crash")
                            .arg(QString::fromUtf8(child.readAllStandardError()))));
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);

    QRect screen;
    int controls = 0;
    for (const QString& line : lines) {
        const QString kind = line.section(QLatin1Char(' '), 0, 0);
        const QRect rect = rect_of(line.section(QLatin1Char(' '), 1, 4));
        const int wanted = line.section(QLatin1Char(' '), 5, 5).toInt();
        const QString name = line.section(QLatin1Char(' '), 6);
        if (kind == QLatin1String("screen")) {
            screen = rect;
            // The logical screen the scale leaves.
            QCOMPARE(screen.width(), qRound(SCREEN_WIDTH / scale.toDouble()));
            continue;
        }
        QVERIFY2(!screen.isNull(), qPrintable(line));
        if (kind == QLatin1String("control")) {
            ++controls;
            QVERIFY2(rect.width() >= wanted,
                     qPrintable(QStringLiteral("%1 cut: %2 of %3 px").arg(name).arg(rect.width()).arg(wanted)));
        }
        QVERIFY2(screen.contains(rect), qPrintable(QStringLiteral("%1 outside the screen %2: %3")
                                                       .arg(kind + QLatin1Char(' ') + name, rect_text(screen),
                                                            rect_text(rect))));
    }
    // The header's buttons, the chip, the hint and the bar itself.
    QVERIFY2(controls >= 10, qPrintable(lines.join(QLatin1Char('\n'))));
}

int main(int argc, char** argv) {
    // The child ends as the program does: the worker may still be loading
    // the pack, and static destruction would pull the runtime from under it.
    for (int i = 1; i < argc; ++i)
        if (qstrcmp(argv[i], "--child") == 0) return engine::OcrWorker::finish_process(child_main(argc, argv));
    ui::DesktopApplication app(argc, argv);
    WindowScaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_scale_test.moc"
