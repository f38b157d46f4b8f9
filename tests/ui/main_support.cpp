#include "main_support.h"

#include "engine/ocr_worker.h"

#include <chrono>
#include <fstream>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLabel>
#include <QMessageBox>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "models/catalogue.h"
#include "platform/platform.h"
#include "ui/bridge.h"
#include "ui/window_exports.h"
#include "ui/window_texts.h"
#include "view_support.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // MinGW's C++ library defines it already
#define NOMINMAX
#endif
#include <windows.h>

#include "linux_side_process.h"
#endif

namespace fs = std::filesystem;

namespace main_support {

namespace {

// Shared by the built, the zero-filled and the partial packs, so that they land in the same place:
// "v4-ch" gives KOV-OCR/models/v4-ch below the root.
fs::path user_pack_dir(const fs::path& local_app_data, const std::string& pack_id) {
    return local_app_data / "KOV-OCR" / "models" / pack_id;
}

// The file is emptied first and then extended by resize_file, which fills it with zero bytes
// without a buffer of that size. The size must not be negative, as the cast would turn it into a
// huge one.
void zero_file(const fs::path& file, std::int64_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(file, static_cast<std::uintmax_t>(size));
}

// The box drawn over its window (alone when it has none), as the user sees it.
void shoot_box(QMessageBox* box, int index) {
    if (qEnvironmentVariableIsEmpty("KOV_VIEW_SHOT_DIR")) return;
    const QPixmap box_shot = box->grab();
    QImage shot = box_shot.toImage();
    if (QWidget* owner = box->parentWidget() ? box->parentWidget()->window() : nullptr) {
        shot = owner->grab().toImage();
        QPainter painter(&shot);
        // Both corners are in screen coordinates, so the difference is the place inside the
        // grabbed window: a box at (500, 400) over a window at (300, 200) is drawn at (200, 200).
        const QPoint at = box->frameGeometry().topLeft() - owner->geometry().topLeft();
        painter.fillRect(QRect(at, box_shot.size()).adjusted(-1, -1, 1, 1), Qt::darkGray);
        painter.drawPixmap(at, box_shot);
    }
    QString name = QStringLiteral("main_box_%1").arg(QString::fromLatin1(QTest::currentTestFunction()));
    // The tag is null for a test without data rows. With one, a name becomes for example
    // main_box_unreadable_source_too_small_1.
    if (const char* tag = QTest::currentDataTag()) name += QLatin1Char('_') + QString::fromLatin1(tag);
    view_support::save_shot(shot, name.replace(QLatin1Char(' '), QLatin1Char('_')) +
                                      QStringLiteral("_%1").arg(index));
}

}  // namespace

fs::path path_of(const QTemporaryDir& dir) {
    return kov::path_from_utf8(dir.path().toStdString());
}

void use_app_data(const fs::path& folder) {
#ifdef _WIN32
    // In the process's own block only, which the program reads
    // (GetEnvironmentVariableW) and child processes inherit: qputenv goes
    // through the ANSI code page, which cannot spell the temporary folder's
    // Chinese name, and the C run time's copy, which _wputenv_s would move,
    // is what QtTest's watchdog thread reads (getenv) as a test function
    // starts, without a lock this thread could take.
    SetEnvironmentVariableW(L"LOCALAPPDATA", folder.wstring().c_str());
#else
    // Through Qt, under its environment lock: QtTest's watchdog thread reads
    // the environment as each test function starts, and a bare setenv() that
    // moves the environment meanwhile crashes it.
    qputenv("LOCALAPPDATA", QByteArray::fromStdString(kov::path_to_utf8(folder)));
#endif
}

QString with_line_breaks(const QString& text) {
    return QString::fromStdString(kov::with_line_breaks(text.toStdString()));
}

std::optional<QByteArray> poppler(const QString& program, const QStringList& args) {
#ifdef _WIN32
    std::vector<std::string> arguments;
    for (const QString& a : args) arguments.push_back(a.toStdString());
    linux_side::Process process(program.toStdString(), arguments);
    if (!process.failure().empty()) return std::nullopt;
    QByteArray out;
    while (const auto line = process.read_line(std::chrono::milliseconds(RUN_TIMEOUT_MS)))
        out += QByteArray::fromStdString(*line) + '\n';
    if (process.wait(std::chrono::milliseconds(RUN_TIMEOUT_MS)) != 0) return std::nullopt;
    return out;
#else
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(RUN_TIMEOUT_MS) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
#endif
}

std::unique_ptr<ui::MainWindow> ready_window(const fs::path& local_app_data) {
    use_app_data(local_app_data);
    auto window = std::make_unique<ui::MainWindow>();
    // The offscreen screen (800 x 600) is smaller than a desktop's, where the
    // window starts at its usual size: the tests see it at that size.
    window->resize(ui::START_WIDTH, ui::START_HEIGHT);
    window->show();
    const QString ready = QString::fromUtf8("模型就绪，请载入图片或 PDF");
    if (!QTest::qWaitFor([&] { return window->hint->text() == ready; }, RUN_TIMEOUT_MS)) return nullptr;
    // The tests drive loading and running step by step; the ones of the
    // auto-run switch it back on.
    window->auto_run->setChecked(false);
    return window;
}

void load(ui::MainWindow& window, const QString& file) {
    const fs::path path = kov::path_from_utf8(file.toStdString());
    window.load_source(path, QString::fromStdString(kov::path_to_utf8(path.filename())));
}

bool open_pdf(ui::MainWindow& window, const QString& file) {
    window.load_pdf(kov::path_from_utf8(file.toStdString()));
    // Ends when the opening has ended, so true says nothing about its success.
    return QTest::qWaitFor([&] { return !window.pdf_opening(); }, RUN_TIMEOUT_MS);
}

fs::path export_and_wait(ui::MainWindow& window, const fs::path& chosen, const QString& filter) {
    QSignalSpy ended(window.exports(), &ui::WindowExports::exportEnded);
    const fs::path target = window.export_to(chosen, filter);
    if (target.empty()) return {};
    if (!QTest::qWaitFor([&] { return !ended.isEmpty(); }, RUN_TIMEOUT_MS)) return {};
    return ended.front().at(1).toBool() ? target : fs::path();
}

bool wait_state(ui::MainWindow& window, ui::WindowState state) {
    return QTest::qWaitFor([&] { return window.state() == state; }, RUN_TIMEOUT_MS);
}

bool drain_worker(ui::MainWindow& window) {
    // The marker is an export that writes nothing: jobs run in order, an
    // export reports exactly once, and only a cancel naming it stops it; a
    // preview as the marker could be cancelled by the window's next job and
    // then report nothing at all.
    QSignalSpy ended(window.bridge(), &ui::Bridge::exported);
    const quint64 marker = window.worker().export_file([](const engine::JobControl&) { return std::string(); });
    const bool drained = QTest::qWaitFor(
        [&] {
            for (const auto& call : ended)
                if (call.at(0).toULongLong() == marker) return true;
            return false;
        },
        RUN_TIMEOUT_MS);
    QCoreApplication::processEvents();
    return drained;
}

void shoot(ui::MainWindow& window, const QString& name) {
    QTest::qWait(200);
    view_support::save_shot(window.grab().toImage(), name);
}

QString build_fixture_pack(const fs::path& local_app_data, const std::string& pack_id) {
    // The build stages the tool beside the test programs.
    const QString tool = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("make_fixture_pack"));
    const fs::path out = user_pack_dir(local_app_data, pack_id);
    QProcess process;
    process.start(tool, {QStringLiteral("--models"), QStringLiteral(KOV_TEST_MODELS_DIR),
                         QStringLiteral("--out"), QString::fromStdString(kov::path_to_utf8(out)),
                         QStringLiteral("--pack"), QString::fromStdString(pack_id)});
    // False both when the tool cannot be started and when it runs longer than two minutes.
    if (!process.waitForFinished(120000)) return tool + QStringLiteral(": ") + process.errorString();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return tool + QStringLiteral(" failed: ") + QString::fromUtf8(process.readAllStandardError());
    }
    return {};
}

void place_unloadable_pack(const fs::path& local_app_data, const std::string& pack_id) {
    for (const models::ModelFile& file : models::PACKS.at(pack_id).files) {
        zero_file(user_pack_dir(local_app_data, pack_id) / file.name, file.size);
    }
}

void place_partial_pack(const fs::path& local_app_data, const std::string& pack_id) {
    const models::ModelFile& first = models::PACKS.at(pack_id).files.front();
    zero_file(user_pack_dir(local_app_data, pack_id) / first.name, first.size);
}

QImage text_image(const QStringList& lines, int width, int height, int pixel_size) {
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(pixel_size);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // Baselines are two font heights apart, the first at one and a half: 48 pixels give 72, 168
    // and so on. Lines beyond the height are cut off.
    const int step = pixel_size * 2;
    int y = pixel_size + pixel_size / 2;
    for (const QString& line : lines) {
        painter.drawText(pixel_size / 2, y, line);
        y += step;
    }
    return image;
}

bool write_pdf(const QString& file, const QStringList& page_texts) {
    QPdfWriter writer(file);
    writer.setPageSize(QPageSize(QPageSize::A6));
    // At 72 dots per inch one painter unit is one point, so the font size and positions below are
    // in points.
    writer.setResolution(72);
    QPainter painter;
    if (!painter.begin(&writer)) return false;
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(28);
    painter.setFont(font);
    for (qsizetype i = 0; i < page_texts.size(); ++i) {
        // The painter has already begun the first page; a call for it too would leave a blank page
        // in front.
        if (i > 0) writer.newPage();
        painter.drawText(24, 60, page_texts[i]);
    }
    return painter.end();
}

QString write_file(const fs::path& file, const QByteArray& bytes) {
    QFile out(QString::fromStdString(kov::path_to_utf8(file)));
    // A failed open is passed over and the path returned all the same; the write probe in
    // export_failure relies on that.
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(bytes);
    return out.fileName();
}

BoxWatcher::BoxWatcher(QObject* parent) : QObject(parent) {
    connect(&_timer, &QTimer::timeout, this, &BoxWatcher::_poll);
    _timer.start(20);
}

void BoxWatcher::clear() {
    _boxes.clear();
    _other_modals = 0;
}

void BoxWatcher::_poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible()) continue;
        // Tested before QDialog, its base class, or message boxes would be counted as other
        // modals.
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            // Closed at its second sighting, once it has had a chance to be painted.
            if (_pending != box) {
                _pending = box;
                continue;
            }
            _pending = nullptr;
            // Copied before the box is closed, as its owner may destroy it afterwards.
            _boxes.push_back({box->windowTitle(), box->text()});
            shoot_box(box, static_cast<int>(_boxes.size()));
            box->done(QMessageBox::Ok);
        } else if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isModal()) {
            ++_other_modals;
            dialog->reject();
        }
    }
}

int end_process(int exit_code) { return engine::OcrWorker::finish_process(exit_code); }

}  // namespace main_support
