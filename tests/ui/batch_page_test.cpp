// The batch page driven as a user drives it, in a ready main window with the
// real worker and a pack built from the test models: adding a folder tree with
// unsupported files and PDFs, the order and states of a run with a broken file
// in the middle, pause, resume and cancel, the export of every format into a
// folder that already holds one of the names, closing the window during a
// run, and a list of a thousand items whose images are not kept.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "main_support.h"
#include "platform/platform.h"
#include "ui/batch_export.h"
#include "ui/batch_model.h"
#include "ui/batch_page.h"
#include "ui/batch_runner.h"
#include "ui/main_window.h"
#include "ui/elided_label.h"
#include "ui/preview_view.h"
#include "ui/recognition_session.h"

namespace fs = std::filesystem;
using main_support::path_of;
using main_support::RUN_TIMEOUT_MS;
using main_support::shoot;
using ui::BatchItem;
using ui::BatchPage;
using ui::BatchRunner;
using ui::BatchState;
using ui::MainWindow;

Q_DECLARE_METATYPE(ui::BatchState)

namespace {

QString u8(const char* text) { return QString::fromUtf8(text); }

QString text_of(const fs::path& path) { return QString::fromStdString(kov::path_to_utf8(path)); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Every image matrix that OpenCV allocates through its default allocator,
// counted while it lives: a list that kept the images of its items would
// make the count grow with the number of items.
class CountingAllocator : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usage) const override {
        cv::UMatData* u = base()->allocate(dims, sizes, type, data, step, flags, usage);
        if (u) {
            u->currAllocator = this;
            live += static_cast<long long>(u->size);
        }
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
        return base()->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        live -= static_cast<long long>(u->size);
        u->currAllocator = base();
        base()->deallocate(u);
    }
    static cv::MatAllocator* base() { return cv::Mat::getStdAllocator(); }

    mutable std::atomic<long long> live{0};
};

CountingAllocator& mat_counter() {
    static CountingAllocator counter;
    return counter;
}

// Clicks the button captioned `caption` in the next message box, and keeps
// its title and text.
class BoxAnswer : public QObject {
public:
    explicit BoxAnswer(const QString& caption) : _caption(caption) {
        connect(&_timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                if (!box || !box->isVisible()) continue;
                for (QAbstractButton* button : box->buttons()) {
                    if (button->text() != _caption) continue;
                    title = box->windowTitle();
                    text = box->text();
                    ++answered;
                    button->click();
                    return;
                }
            }
        });
        _timer.start(20);
    }
    QString title;
    QString text;
    int answered = 0;

private:
    QString _caption;
    QTimer _timer;
};

QStringList column(const ui::BatchModel& model, int col) {
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row) values << model.index(row, col).data().toString();
    return values;
}

std::vector<BatchState> states(const ui::BatchModel& model) {
    std::vector<BatchState> values;
    for (const BatchItem& item : model.items()) values.push_back(item.state);
    return values;
}

bool wait_idle(BatchPage& page) {
    return QTest::qWaitFor([&] { return !page.runner().active(); }, RUN_TIMEOUT_MS * 4);
}

// Starts an export with `start` and waits for its end: the files it wrote;
// -1 when it did not start, -2 when it did not end in time.
int finish_export(BatchPage& page, const std::function<bool()>& start) {
    QSignalSpy ended(&page, &BatchPage::exportEnded);
    if (!start()) return -1;
    if (ended.isEmpty() && !ended.wait(RUN_TIMEOUT_MS * 2)) return -2;
    return ended.front().at(0).toInt();
}

int export_into(BatchPage& page, const fs::path& folder, const QString& format) {
    return finish_export(page, [&] { return page.export_into(folder, format); });
}

int export_merged(BatchPage& page, const fs::path& file) {
    return finish_export(page, [&] { return page.export_merged_to(file); });
}

// Keeps the worker busy until `*release` is set (or it is cancelled): what is
// submitted after it waits for its turn, so a test sees the page while its
// export is queued.
std::shared_ptr<std::atomic<bool>> hold_worker(engine::OcrWorker& worker) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    worker.export_file([release](const engine::JobControl& job) {
        while (!release->load() && !job.cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::string();
    });
    return release;
}

// The names in `folder` and below, as "sub/name".
std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error))
        if (entry.is_regular_file()) names.insert(kov::path_to_utf8(entry.path().lexically_relative(folder)));
    return names;
}

// Whether poppler reads `file` as a whole PDF with `marker` in its text.
bool pdf_with_text(const fs::path& file, const char* marker) {
    const auto text = main_support::poppler(QStringLiteral("pdftotext"), {text_of(file), QStringLiteral("-")});
    return text && text->contains(marker);
}

}  // namespace

class BatchPageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir _ready_root;
    QTemporaryDir _files_root;
    fs::path _ready;
    fs::path _files;

    // A ready window showing the batch page; the clipboard's or dialog's
    // paths are given to add_paths directly.
    std::unique_ptr<MainWindow> batch_window() {
        auto window = main_support::ready_window(_ready);
        if (!window) return nullptr;
        QTest::mouseClick(window->btn_batch, Qt::LeftButton);
        if (window->stack->currentWidget() != window->batch) return nullptr;
        return window;
    }

    // An image with one line of text, a number no other image shows.
    fs::path image(const fs::path& file, int number) {
        fs::create_directories(file.parent_path());
        main_support::text_image({QStringLiteral("KOV %1").arg(number)}, 640, 160)
            .save(text_of(file), "PNG");
        return file;
    }

    fs::path pdf(const fs::path& file, const QStringList& pages) {
        fs::create_directories(file.parent_path());
        main_support::write_pdf(text_of(file), pages);
        return file;
    }

    fs::path fresh(const char* name) {
        const fs::path folder = _files / name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        return folder;
    }

private slots:
    void initTestCase();
    void folder_intake_data();
    void folder_intake();
    void page_lists_data();
    void page_lists();
    void order_and_states_with_a_failure();
    void placeholders_and_hints();
    void pause_resume_cancel();
    void engine_busy_both_ways();
    void selected_item_preview();
    void export_into_folder_data();
    void export_into_folder();
    void export_mirrors_folders_data();
    void export_mirrors_folders();
    void export_merged_text();
    void export_runs_in_the_background();
    void export_stops_where_asked_data();
    void export_stops_where_asked();
    void cancelled_export_keeps_the_folder();
    void closing_during_export_leaves_nothing();
    void layout_modes();
    void close_during_batch();
    void thousand_items();
};

void BatchPageTest::initTestCase() {
    cv::Mat::setDefaultAllocator(&mat_counter());
    QVERIFY(_ready_root.isValid());
    QVERIFY(_files_root.isValid());
    _ready = path_of(_ready_root);
    _files = path_of(_files_root);
    const QString error = main_support::build_fixture_pack(_ready, "v4-ch");
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// A folder tree: two images and a text file at the top, an image and a
// two-page PDF in a subfolder, a file without suffix in a deeper one. Files
// come in path order, a subfolder's where its name sorts.
void BatchPageTest::folder_intake_data() {
    QTest::addColumn<bool>("subfolders");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<QString>("hint");
    QTest::newRow("top folder only")
        << false << QStringList{"a.png", "b.JPG", "notes.txt"} << QStringList{u8("等待"), u8("等待"), u8("已跳过")}
        << u8("已添加 3 项，其中 1 项已跳过；未包含 1 个子文件夹");
    QTest::newRow("with subfolders")
        << true << QStringList{"a.png", "b.JPG", "notes.txt", "c.png", "README", "doc.pdf"}
        << QStringList{u8("等待"), u8("等待"), u8("已跳过"), u8("等待"), u8("已跳过"), u8("等待")}
        << u8("已添加 6 项，其中 2 项已跳过");
}

void BatchPageTest::folder_intake() {
    QFETCH(bool, subfolders);
    QFETCH(QStringList, names);
    QFETCH(QStringList, states);
    QFETCH(QString, hint);
    const fs::path root = fresh("intake");
    image(root / "b.JPG", 2);
    image(root / "a.png", 1);
    std::ofstream(root / "notes.txt") << "not an image";
    image(root / "sub" / "c.png", 3);
    pdf(root / "sub" / "doc.pdf", {"PAGE 1", "PAGE 2"});
    fs::create_directories(root / "sub" / "deeper");
    std::ofstream(root / "sub" / "deeper" / "README") << "no suffix";

    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    page.chk_subfolders->setChecked(subfolders);
    QVERIFY(page.add_paths({root}));
    QCOMPARE(column(page.model(), ui::BatchModel::COL_NAME), names);
    QCOMPARE(column(page.model(), ui::BatchModel::COL_STATE), states);
    QCOMPARE(page.hint->full_text(), hint);
    const QStringList messages = column(page.model(), ui::BatchModel::COL_MESSAGE);
    QCOMPARE(messages.at(names.indexOf("notes.txt")), u8("不支持的文件类型：.txt"));
    if (subfolders) {
        QCOMPARE(messages.at(names.indexOf("README")), u8("不支持的文件类型（没有后缀）"));
        const BatchItem& doc = page.model().item(static_cast<int>(names.indexOf("doc.pdf")));
        QCOMPARE(doc.pages, (std::vector<int>{0, 1}));
        QCOMPARE(page.model().index(static_cast<int>(names.indexOf("doc.pdf")), ui::BatchModel::COL_PAGES)
                     .data()
                     .toString(),
                 QStringLiteral("2"));
    }

    // The same folder again, and one file by another spelling of its path,
    // add nothing.
    const int rows = page.model().rowCount();
    QVERIFY(page.add_paths({root, root / "sub" / ".." / "a.png"}));
    QCOMPARE(page.model().rowCount(), rows);
    QVERIFY2(page.hint->full_text().contains(u8("%1 项已在列表中").arg(rows + 1)), qPrintable(page.hint->full_text()));

    // Dropped files arrive the same way.
    const fs::path extra = image(_files / "dropped" / "extra.png", 9);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(text_of(extra)), QUrl(QStringLiteral("https://example.com/x.png"))});
    QVERIFY(page.add_mime(&data));
    QCOMPARE(page.model().rowCount(), rows + 1);
    QCOMPARE(page.model().items().back().name(), QStringLiteral("extra.png"));
}

void BatchPageTest::page_lists_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<std::vector<int>>("pages");
    QTest::addColumn<QString>("cell");
    QTest::addColumn<QString>("message");
    QTest::newRow("every page") << QString() << std::vector<int>{0, 1, 2, 3, 4} << QStringLiteral("5") << QString();
    QTest::newRow("list") << QStringLiteral("1-2, 4") << std::vector<int>{0, 1, 3} << QStringLiteral("3 / 5")
                          << QString();
    QTest::newRow("beyond the end") << QStringLiteral("2,7") << std::vector<int>{} << u8("—")
                                    << u8("没有第 7 页（共 5 页）。");
}

void BatchPageTest::page_lists() {
    QFETCH(QString, list);
    QFETCH(std::vector<int>, pages);
    QFETCH(QString, cell);
    QFETCH(QString, message);
    const fs::path doc = pdf(fresh("pages") / "five.pdf", {"1", "2", "3", "4", "5"});
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    page.edit_pages->setText(list);
    QVERIFY(page.add_paths({doc}));
    QCOMPARE(page.model().rowCount(), 1);
    const BatchItem& item = page.model().item(0);
    QCOMPARE(item.pages, pages);
    QCOMPARE(item.state, message.isEmpty() ? BatchState::waiting : BatchState::skipped);
    QCOMPARE(item.message, message);
    QCOMPARE(page.model().index(0, ui::BatchModel::COL_PAGES).data().toString(), cell);
}

// A list with a broken image in the middle: every item is read in list order,
// one at a time, the broken one fails with the decoder's message and the run
// goes on to the end.
void BatchPageTest::order_and_states_with_a_failure() {
    const fs::path root = fresh("order");
    const fs::path first = image(root / "1.png", 10101);
    const fs::path broken = main_support::write_file(root / "2.png", "this is no png").toStdString();
    const fs::path doc = pdf(root / "3.pdf", {"PAGE 20202", "PAGE 30303"});
    const fs::path last = image(root / "4.png", 40404);
    const fs::path missing = root / "5.png";
    image(missing, 50505);

    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths({first, broken, doc, last, missing}));
    fs::remove(missing);  // gone before its turn

    std::vector<int> started;
    int most_running = 0;
    connect(&page.model(), &ui::BatchModel::dataChanged, this, [&](const QModelIndex& index) {
        int running = 0;
        for (const BatchItem& item : page.model().items()) running += item.state == BatchState::running ? 1 : 0;
        most_running = std::max(most_running, running);
        if (page.model().item(index.row()).state == BatchState::running &&
            (started.empty() || started.back() != index.row()))
            started.push_back(index.row());
    });
    QSignalSpy finished(&page.runner(), &BatchRunner::finished);
    QTest::mouseClick(page.btn_start, Qt::LeftButton);
    QVERIFY(page.runner().active());
    QVERIFY(!page.btn_start->isEnabled());
    // One progress bar at a time: the page's own while it is shown, the
    // status bar's beside the workbench.
    QVERIFY(!window->batch_status->isVisible());
    QVERIFY(!window->batch_progress->isVisible());
    QVERIFY(!window->progress->isVisible());
    window->show_batch(false);
    QVERIFY(window->batch_status->isVisible());
    QVERIFY(window->batch_progress->isVisible());
    window->show_batch(true);
    QVERIFY(!window->batch_status->isVisible());
    QVERIFY(wait_idle(page));
    QCOMPARE(finished.count(), 1);

    QCOMPARE(started, (std::vector<int>{0, 1, 2, 3, 4}));
    QCOMPARE(most_running, 1);
    QCOMPARE(states(page.model()), (std::vector<BatchState>{BatchState::done, BatchState::failed, BatchState::done,
                                                            BatchState::done, BatchState::failed}));
    QVERIFY(!page.model().item(1).message.isEmpty());
    QVERIFY(page.model().item(1).results.empty());
    // A failed item shows no reading time ("0.0 s" told nothing).
    QCOMPARE(page.model().index(1, ui::BatchModel::COL_TIME).data().toString(), QString::fromUtf8("—"));
    QVERIFY(!page.model().item(4).message.isEmpty());
    const QStringList texts{QStringLiteral("10101"), QStringLiteral("20202"), QStringLiteral("40404")};
    for (const auto& [row, marker] : {std::pair{0, "10101"}, std::pair{3, "40404"}}) {
        const BatchItem& item = page.model().item(row);
        QCOMPARE(item.results.size(), std::size_t{1});
        QVERIFY2(QString::fromStdString(item.results[0].text()).contains(marker), item.results[0].text().c_str());
        QCOMPARE(page.model().index(row, ui::BatchModel::COL_LINES).data().toInt(), item.line_count());
        QVERIFY(item.char_count() >= 5);
    }
    const BatchItem& pdf_item = page.model().item(2);
    QCOMPARE(pdf_item.results.size(), std::size_t{2});
    QCOMPARE(pdf_item.results[0].page, std::optional<int>(0));
    QCOMPARE(pdf_item.results[1].page, std::optional<int>(1));
    QVERIFY(QString::fromStdString(pdf_item.results[1].text()).contains("30303"));

    const ui::BatchProgress progress = page.runner().progress();
    QCOMPARE(progress.items_done, 5);
    QCOMPARE(progress.items_total, 5);
    QCOMPARE(progress.pages_done, 6);
    QCOMPARE(progress.pages_total, 6);
    QCOMPARE(page.progress->value(), 100);
    QVERIFY2(page.hint->full_text().startsWith(u8("批量识别完成：3 项完成，2 项失败")), qPrintable(page.hint->full_text()));
    QVERIFY(!window->batch_status->isVisible());
    // The workbench ignored every report of the batch.
    QCOMPARE(window->state(), ui::WindowState::empty);
    shoot(*window, QStringLiteral("batch_after_run"));
}

// Pause stops after the page in flight; resume goes on; cancel in the middle
// of a PDF puts it back to waiting and drops the page in flight, whose late
// report changes nothing; a new start reads the rest.
void BatchPageTest::placeholders_and_hints() {
    const fs::path root = fresh("tidy");
    const fs::path good = image(root / "good.png", 12121);
    const fs::path broken = main_support::write_file(root / "broken.png", "no image").toStdString();
    // A long name must not widen the window while it is being read.
    const fs::path late = image(root / (std::string(120, 'n') + ".png"), 23232);
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    // The workbench has read an image; its last word (an export, say) stays
    // with the workbench.
    window->show_batch(false);
    main_support::load(*window, text_of(good));
    QVERIFY(main_support::wait_state(*window, ui::WindowState::loaded));
    window->start_recognition();
    QVERIFY(main_support::wait_state(*window, ui::WindowState::done));
    QVERIFY(window->progress->isVisible());
    window->hint->setText(u8("已导出 scan.txt"));
    window->show_batch(true);
    QVERIFY(!window->hint->isVisible());
    QVERIFY(!window->progress->isVisible());

    // An empty list and an empty preview say what goes there.
    QVERIFY(page.list_hint->isVisible());
    QVERIFY(page.list_hint->text().contains(u8("拖到这里")));
    QVERIFY(page.preview_hint->isVisible());
    QVERIFY(page.preview_hint->text().startsWith(u8("选中一个已完成的项目")));
    QVERIFY(!page.text->placeholderText().isEmpty());

    QVERIFY(page.add_paths({good, broken}));
    QVERIFY(!page.list_hint->isVisible());
    page.on_start();
    QVERIFY(wait_idle(page));
    // The least width once the layout has caught up with every change.
    const auto least_width = [&] {
        QTest::qWait(50);
        return window->minimumSizeHint().width();
    };
    const int least = least_width();
    // The summary names a deep folder: shortened, whole in its tooltip, and
    // the window no wider.
    const std::string deep(150, 'd');
    QCOMPARE(export_into(page, root / deep, QStringLiteral("text")), 1);
    QVERIFY(page.hint->full_text().startsWith(u8("已导出 1 个文件")));
    QVERIFY(page.hint->full_text().contains(QString::fromStdString(deep)));
    QCOMPARE(page.hint->toolTip(), page.hint->full_text());
    QVERIFY2(least_width() <= least, qPrintable(QStringLiteral("%1 > %2").arg(least_width()).arg(least)));

    // The next run's hint replaces the export's.
    QVERIFY(page.add_paths({late}));
    const int width = window->width();
    page.on_start();
    QVERIFY2(!page.hint->full_text().contains(u8("已导出")), qPrintable(page.hint->full_text()));
    QVERIFY(page.runner().active());
    QVERIFY(page.lbl_progress->full_text().contains(QString(120, QLatin1Char('n'))));
    QCoreApplication::processEvents();
    QCOMPARE(window->width(), width);
    QVERIFY(window->minimumSizeHint().width() <= least);
    window->show_batch(false);
    QCoreApplication::processEvents();
    QCOMPARE(window->width(), width);
    // Beside the workbench one bar: the batch's, not the last run's as well.
    QVERIFY(window->batch_progress->isVisible());
    QVERIFY(!window->progress->isVisible());
    // Nor does the hidden batch page's line, with the name and its figures,
    // widen the workbench once the layout has caught up.
    QVERIFY2(least_width() <= least, qPrintable(QStringLiteral("%1 > %2").arg(least_width()).arg(least)));
    QVERIFY(wait_idle(page));
    QVERIFY(!window->batch_progress->isVisible());
    QVERIFY(window->progress->isVisible());
    window->show_batch(true);
    QVERIFY(wait_idle(page));

    // A failed item has nothing to preview, and says so; a finished one
    // shows its picture and no placeholder.
    page.table->selectRow(1);
    QVERIFY(page.preview_hint->isVisible());
    QCOMPARE(page.preview_hint->text(), u8("这一项没有识别结果"));
    QVERIFY(!page.text->toPlainText().isEmpty());  // why it failed
    page.table->selectRow(0);
    QVERIFY(QTest::qWaitFor([&] { return page.preview->has_image(); }, RUN_TIMEOUT_MS));
    QVERIFY(!page.preview_hint->isVisible());
    shoot(*window, QStringLiteral("batch_tidy"));

    page.clear_list();
    QVERIFY(page.list_hint->isVisible());
    QVERIFY(page.preview_hint->isVisible());
    QVERIFY(page.text->toPlainText().isEmpty());
    QVERIFY(!page.preview->has_image());
}

void BatchPageTest::pause_resume_cancel() {
    const fs::path root = fresh("pause");
    std::vector<fs::path> files;
    for (int i = 1; i <= 3; ++i) files.push_back(image(root / QString("%1.png").arg(i).toStdString(), i * 11111));
    files.push_back(pdf(root / "doc.pdf", {"PAGE 1", "PAGE 2", "PAGE 3"}));
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths(files));

    page.on_start();
    page.on_pause();
    QCOMPARE(page.runner().phase(), BatchRunner::Phase::pausing);
    QCOMPARE(page.btn_pause->text(), u8("继续"));
    QVERIFY(QTest::qWaitFor([&] { return page.runner().phase() == BatchRunner::Phase::paused; }, RUN_TIMEOUT_MS));
    QCOMPARE(states(page.model()), (std::vector<BatchState>{BatchState::done, BatchState::waiting,
                                                            BatchState::waiting, BatchState::waiting}));
    QCOMPARE(page.runner().current_job(), engine::JobId{0});
    QVERIFY(page.lbl_progress->text().startsWith(u8("已暂停 · 1/4 项 · 1/6 页")));
    // Nothing more happens while paused.
    QVERIFY(main_support::drain_worker(*window));
    QCOMPARE(page.model().item(1).state, BatchState::waiting);
    const std::int64_t paused_at = page.runner().progress().elapsed_ms;
    QTest::qWait(300);
    QCOMPARE(page.runner().progress().elapsed_ms, paused_at);

    // Resume, then cancel once the PDF has its first page.
    page.on_pause();
    QCOMPARE(page.runner().phase(), BatchRunner::Phase::running);
    QVERIFY(QTest::qWaitFor([&] { return page.model().item(3).results.size() == 1; }, RUN_TIMEOUT_MS));
    QCOMPARE(page.model().item(3).state, BatchState::running);
    QVERIFY(page.lbl_progress->text().contains(u8("预计还需")));
    QTest::mouseClick(page.btn_cancel, Qt::LeftButton);
    QVERIFY(!page.runner().active());
    QCOMPARE(page.model().item(3).state, BatchState::waiting);
    QVERIFY(page.model().item(3).results.empty());
    QVERIFY(main_support::drain_worker(*window));
    QCOMPARE(states(page.model()), (std::vector<BatchState>{BatchState::done, BatchState::done, BatchState::done,
                                                            BatchState::waiting}));
    QVERIFY(page.model().item(3).results.empty());

    // A new start reads only what still waits.
    QVERIFY(page.btn_start->isEnabled());
    page.on_start();
    QVERIFY(wait_idle(page));
    QCOMPARE(page.model().item(3).state, BatchState::done);
    QCOMPARE(page.model().item(3).results.size(), std::size_t{3});
    QCOMPARE(page.model().item(0).results.size(), std::size_t{1});
}

// While the batch runs the workbench's run button is off, and while the
// workbench runs the batch does not start. A source the workbench loads
// meanwhile takes the engine over: the batch pauses and reads that page
// again on resume.
void BatchPageTest::engine_busy_both_ways() {
    const fs::path root = fresh("busy");
    const fs::path one = image(root / "one.png", 12121);
    const fs::path two = image(root / "two.png", 23232);
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths({one, two}));

    page.on_start();
    QVERIFY(page.engine_busy());
    QTest::mouseClick(window->btn_batch, Qt::LeftButton);
    QCOMPARE(window->stack->currentWidget(), window->workbench);
    main_support::load(*window, text_of(two));
    QCOMPARE(page.runner().phase(), BatchRunner::Phase::paused);
    QCOMPARE(page.hint->full_text(), u8("工作台用上了引擎，批量识别已暂停；点「继续」接着识别。"));
    QVERIFY(!page.btn_pause->isEnabled());  // the workbench is loading
    QVERIFY(main_support::wait_state(*window, ui::WindowState::loaded));
    QVERIFY(page.btn_pause->isEnabled());
    QVERIFY(window->btn_run->isEnabled());

    // Resumed: the workbench's run button is off until the batch is done.
    page.on_pause();
    QCOMPARE(page.runner().phase(), BatchRunner::Phase::running);
    QVERIFY(!window->btn_run->isEnabled());
    QVERIFY(wait_idle(page));
    QVERIFY(window->btn_run->isEnabled());
    QCOMPARE(states(page.model()), (std::vector<BatchState>{BatchState::done, BatchState::done}));
    QVERIFY(QString::fromStdString(page.model().item(0).results.at(0).text()).contains("12121"));
    QCOMPARE(page.model().item(0).results.size(), std::size_t{1});
    // The workbench's image stayed its own.
    QCOMPARE(window->state(), ui::WindowState::loaded);

    // The other way round: a workbench run keeps the batch from starting.
    page.model().update(1, [](BatchItem& item) {
        item.state = BatchState::waiting;
        item.results.clear();
    });
    window->start_recognition();
    QCOMPARE(window->state(), ui::WindowState::running);
    QVERIFY(!page.btn_start->isEnabled());
    QCOMPARE(page.lbl_engine->text(), u8("引擎正忙：工作台正在识别"));
    page.on_start();
    QVERIFY(!page.runner().active());
    QVERIFY(main_support::wait_state(*window, ui::WindowState::done));
    QVERIFY(QString::fromStdString(window->current_output()->text()).contains("23232"));
    QVERIFY(page.btn_start->isEnabled());
    QVERIFY(page.lbl_engine->text().isEmpty());
    QCOMPARE(page.model().item(1).state, BatchState::waiting);
}

// A finished item shows its image, read again from the file, with its
// outlines and text; a PDF item steps through its pages.
void BatchPageTest::selected_item_preview() {
    const fs::path root = fresh("preview");
    const fs::path shot = image(root / "shot.png", 60606);
    const fs::path doc = pdf(root / "doc.pdf", {"PAGE 70707", "PAGE 80808"});
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths({shot, doc}));
    page.on_start();
    QVERIFY(wait_idle(page));

    page.table->selectRow(0);
    QVERIFY(QTest::qWaitFor([&] { return page.preview->has_image(); }, RUN_TIMEOUT_MS));
    QCOMPARE(page.preview->box_items().size(), static_cast<qsizetype>(page.model().item(0).line_count()));
    QVERIFY(page.preview->box_items().size() > 0);
    QVERIFY(page.text->toPlainText().contains("60606"));
    QCOMPARE(page.lbl_item->text(), QStringLiteral("shot.png"));
    QVERIFY(!page.btn_next_page->isVisible());

    page.table->selectRow(1);
    QVERIFY(QTest::qWaitFor([&] { return page.preview->has_image(); }, RUN_TIMEOUT_MS));
    QCOMPARE(page.lbl_item->text(), u8("doc.pdf · 第 1 页（1/2）"));
    QVERIFY(page.text->toPlainText().contains("70707"));
    QVERIFY(page.btn_next_page->isVisible());
    QTest::mouseClick(page.btn_next_page, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return page.preview->has_image(); }, RUN_TIMEOUT_MS));
    QCOMPARE(page.shown_page(), 1);
    QVERIFY(page.text->toPlainText().contains("80808"));
    QVERIFY(!page.text->toPlainText().contains("70707"));
    QVERIFY(!page.btn_next_page->isEnabled());
    shoot(*window, QStringLiteral("batch_preview"));

    // The file is gone: the preview says so instead of showing stale pixels.
    fs::remove(shot);
    page.table->selectRow(0);
    QVERIFY(QTest::qWaitFor([&] { return page.lbl_item->text().contains(u8("无法显示图片")); }, RUN_TIMEOUT_MS));
    QVERIFY(!page.preview->has_image());
}

// Two inputs with the same stem in different folders and a PDF, exported
// into a folder that already holds the first name: the user is asked, and
// keeping the existing file writes only the others.
void BatchPageTest::export_into_folder_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("text") << QStringLiteral("text") << QStringLiteral(".txt");
    QTest::newRow("markdown") << QStringLiteral("markdown") << QStringLiteral(".md");
    QTest::newRow("json") << QStringLiteral("json") << QStringLiteral(".json");
    QTest::newRow("searchable pdf") << QStringLiteral("pdf") << QStringLiteral(".pdf");
}

void BatchPageTest::export_into_folder() {
    QFETCH(QString, format);
    QFETCH(QString, suffix);
    const fs::path root = fresh("export");
    const fs::path a = image(root / "a" / "scan.png", 31313);
    const fs::path b = image(root / "b" / "Scan.png", 42424);
    const fs::path doc = pdf(root / "doc.pdf", {"PAGE 51515", "PAGE 62626"});
    const fs::path broken = main_support::write_file(root / "broken.png", "no image").toStdString();
    const fs::path out = root / "out";
    fs::create_directories(out);
    const std::string sfx = suffix.toStdString();
    std::ofstream(out / ("scan" + sfx)) << "old";

    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths({a, broken, b, doc}));
    // The outputs side by side, as kov-ocr names them in one folder (the
    // sources' folders would be mirrored by default).
    QVERIFY(page.chk_mirror->isChecked());
    page.chk_mirror->click();
    page.on_start();
    QVERIFY(wait_idle(page));
    QCOMPARE(page.model().item(1).state, BatchState::failed);

    {
        BoxAnswer cancel(u8("取消"));
        QVERIFY(!page.export_into(out, format));
        QCOMPARE(cancel.answered, 1);
        QCOMPARE(cancel.title, u8("文件已存在"));
        QVERIFY2(cancel.text.contains("scan" + suffix), qPrintable(cancel.text));
        QVERIFY(!fs::exists(out / ("Scan-2" + sfx)));
        QCOMPARE(read_file(out / ("scan" + sfx)), std::string("old"));
    }
    {
        BoxAnswer keep(u8("保留已有文件"));
        QCOMPARE(export_into(page, out, format), 2);
        QCOMPARE(keep.answered, 1);
        QCOMPARE(read_file(out / ("scan" + sfx)), std::string("old"));
        QVERIFY2(page.hint->full_text().contains(u8("保留了 1 个已有文件")), qPrintable(page.hint->full_text()));
    }
    // The failed item writes nothing; the second "scan" gets the next name.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.insert(kov::path_to_utf8(entry.path().filename()));
    QCOMPARE(names, (std::set<std::string>{"scan" + sfx, "Scan-2" + sfx, "doc" + sfx}));

    const std::string second = read_file(out / ("Scan-2" + sfx));
    const std::string pdf_body = read_file(out / ("doc" + sfx));
    if (format == "text") {
        QCOMPARE(QString::fromStdString(second).trimmed(), QString::fromStdString(page.model().item(2).results[0].text()));
        // Pages apart by a form feed, as kov-ocr writes them.
        QVERIFY(pdf_body.find("\f") != std::string::npos);
        QVERIFY(pdf_body.find("51515") < pdf_body.find("62626"));
    } else if (format == "markdown") {
        QVERIFY(second.rfind("# 识别结果", 0) == 0);
        QVERIFY(second.find("42424") != std::string::npos);
        QVERIFY(pdf_body.find(u8("- 行数：%1").arg(page.model().item(3).line_count()).toStdString()) !=
                std::string::npos);
    } else if (format == "pdf") {
        // The image page carries the recognised text; read back by poppler.
        QVERIFY(second.rfind("%PDF-", 0) == 0);
        QVERIFY(pdf_body.rfind("%PDF-", 0) == 0);
        const auto text = main_support::poppler(QStringLiteral("pdftotext"), {text_of(out / ("Scan-2" + sfx)), QStringLiteral("-")});
        QVERIFY2(text, "pdftotext (poppler-utils, scripts/setup) did not run");
        QVERIFY2(text->contains("42424"), "no text layer on the image page");
        // doc.pdf's pages carry their own text: no layer, and the hint names
        // them as kov-ocr and the workbench do.
        QVERIFY2(page.hint->full_text().contains(u8("doc.pdf：第 1、2 页已有文字，未加文字层。")), qPrintable(page.hint->full_text()));
    } else {
        const nlohmann::json json = nlohmann::json::parse(pdf_body);
        QCOMPARE(json.at("lines").size(), static_cast<std::size_t>(page.model().item(3).line_count()));
        QVERIFY(json.at("page").is_null());
        QVERIFY(nlohmann::json::parse(second).at("lines").size() >= 1);
    }

    // Overwrite after asking.
    BoxAnswer replace(u8("覆盖"));
    QCOMPARE(export_into(page, out, format), 3);
    QCOMPARE(replace.answered, 1);
    const std::string replaced = read_file(out / ("scan" + sfx));
    QVERIFY(replaced != "old");
    if (format != "pdf") QVERIFY(replaced.find("31313") != std::string::npos);
}

void BatchPageTest::export_mirrors_folders_data() {
    // The sources: "tree" adds the folder src with its subfolders (a.png,
    // b.png, other/a.PNG, 子目录/a.png), "one folder" the two files of src
    // itself. `switch_mirror` clicks 保留文件夹结构 once before exporting.
    QTest::addColumn<QString>("sources");
    QTest::addColumn<bool>("mirror_default");
    QTest::addColumn<bool>("switch_mirror");
    QTest::addColumn<QStringList>("existing");  // files in the export folder before, each holding "old"
    QTest::addColumn<QString>("answer");        // to the clash box; empty: no box expected
    QTest::addColumn<QStringList>("files");     // "path=marker" afterwards; marker "old" or the image's number
    QTest::addColumn<QString>("hint");          // the summary starts so

    QTest::newRow("folder tree: mirrored by default")
        << "tree" << true << false << QStringList{} << QString()
        << QStringList{"a.txt=11111", "b.txt=44444", "other/a.txt=22222", u8("子目录/a.txt=33333")}
        << u8("已导出 4 个文件到 ");
    QTest::newRow("folder tree, switched off: side by side")
        << "tree" << true << true << QStringList{} << QString()
        << QStringList{"a.txt=11111", "b.txt=44444", "a-2.txt=22222", "a-3.txt=33333"} << u8("已导出 4 个文件到 ");
    QTest::newRow("one folder's files: side by side by default")
        << "one folder" << false << false << QStringList{} << QString()
        << QStringList{"a.txt=11111", "b.txt=44444"} << u8("已导出 2 个文件到 ");
    QTest::newRow("clash, keep both: the new files beside the old")
        << "tree" << true << false << QStringList{"a.txt", "other/a.txt"} << u8("保留两者")
        << QStringList{"a.txt=old", "a-2.txt=11111", "b.txt=44444", "other/a.txt=old", "other/a-2.txt=22222",
                       u8("子目录/a.txt=33333")}
        << u8("已导出 4 个文件到 %1，其中 2 个与已有文件同名，另存为新名字。");
    QTest::newRow("clash, keep existing: every name taken writes nothing and says so")
        << "tree" << true << false << QStringList{"a.txt", "b.txt", "other/a.txt", u8("子目录/a.txt")}
        << u8("保留已有文件")
        << QStringList{"a.txt=old", "b.txt=old", "other/a.txt=old", u8("子目录/a.txt=old")}
        << u8("没有写入任何文件（%1），保留了 4 个已有文件。");
    QTest::newRow("clash, overwrite") << "tree" << true << false << QStringList{"other/a.txt"} << u8("覆盖")
                                      << QStringList{"a.txt=11111", "b.txt=44444", "other/a.txt=22222",
                                                     u8("子目录/a.txt=33333")}
                                      << u8("已导出 4 个文件到 %1。");
}

void BatchPageTest::export_mirrors_folders() {
    QFETCH(QString, sources);
    QFETCH(bool, mirror_default);
    QFETCH(bool, switch_mirror);
    QFETCH(QStringList, existing);
    QFETCH(QString, answer);
    QFETCH(QStringList, files);
    QFETCH(QString, hint);
    const fs::path root = fresh("mirror");
    const fs::path src = root / "src";
    image(src / "a.png", 11111);
    image(src / "b.png", 44444);
    image(src / "other" / "a.PNG", 22222);
    image(src / kov::path_from_utf8("子目录") / "a.png", 33333);
    const fs::path out = root / "out";
    for (const QString& name : existing) {
        const fs::path file = out / kov::path_from_utf8(name.toStdString());
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "old";
    }

    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    if (sources == QLatin1String("tree")) {
        page.chk_subfolders->setChecked(true);
        QVERIFY(page.add_paths({src}));
    } else {
        QVERIFY(page.add_paths({src / "a.png", src / "b.png"}));
    }
    QCOMPARE(page.chk_mirror->isChecked(), mirror_default);
    if (switch_mirror) page.chk_mirror->click();
    page.on_start();
    QVERIFY(wait_idle(page));

    // No box is expected without an answer: one that shows is cancelled and fails the count.
    BoxAnswer box(answer.isEmpty() ? u8("取消") : answer);
    const int written = export_into(page, out, QStringLiteral("text"));
    QCOMPARE(box.answered, answer.isEmpty() ? 0 : 1);
    if (!answer.isEmpty()) {
        // The box names the files as they lie in the export folder.
        QVERIFY2(box.text.contains(QString::number(existing.size())), qPrintable(box.text));
        for (const QString& name : existing.mid(0, 3)) QVERIFY2(box.text.contains(name), qPrintable(box.text));
    }

    QStringList found;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        const std::string body = read_file(entry.path());
        QString marker = QStringLiteral("?");
        if (body == "old") {
            marker = QStringLiteral("old");
        } else {
            for (const char* number : {"11111", "22222", "33333", "44444"})
                if (body.find(number) != std::string::npos) marker = QString::fromLatin1(number);
        }
        found << QDir::fromNativeSeparators(text_of(entry.path().lexically_relative(out))) + QLatin1Char('=') + marker;
    }
    found.sort();
    files.sort();
    QCOMPARE(found, files);
    int fresh_files = 0;
    for (const QString& file : files) fresh_files += file.endsWith(QLatin1String("=old")) ? 0 : 1;
    QCOMPARE(written, fresh_files);
    const QString expected = hint.contains(QLatin1String("%1")) ? hint.arg(QString::fromStdString(kov::native_path_text(out))) : hint;
    QVERIFY2(hint.contains(QLatin1String("%1")) ? page.hint->full_text() == expected : page.hint->full_text().startsWith(expected),
             qPrintable(page.hint->full_text()));
}

void BatchPageTest::export_merged_text() {
    const fs::path root = fresh("merged");
    const fs::path one = image(root / "one.png", 71717);
    const fs::path two = image(root / "two.png", 82828);
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths({two, one}));
    page.on_start();
    QVERIFY(wait_idle(page));
    const fs::path file = root / kov::path_from_utf8(u8("全部.txt").toStdString());
    QCOMPARE(export_merged(page, file), 1);
    const std::string body = read_file(file);
    const std::string head_two = "==> " + kov::native_path_text(two) + " <==";
    const std::string head_one = "==> " + kov::native_path_text(one) + " <==";
    // List order, not name order.
    QVERIFY2(body.find(head_two) == 0, body.c_str());
    QVERIFY(body.find("82828") < body.find(head_one));
    QVERIFY(body.find(head_one) < body.find("71717"));
    QCOMPARE(page.hint->full_text(), u8("已导出 全部.txt"));

    // A folder in the way of the file: the failure is shown, nothing claimed.
    main_support::BoxWatcher watcher;
    fs::create_directories(root / "taken.txt");
    QCOMPARE(export_merged(page, root / "taken.txt"), 0);
    QVERIFY(QTest::qWaitFor([&] { return !watcher.boxes().empty(); }, 5000));
    QCOMPARE(watcher.boxes().front().title, u8("导出失败"));
}

// A searchable PDF per item, queued behind other work: the call returns at
// once with nothing written, the window goes on (a timer ticks, the list is
// emptied), the progress dialog leaves the window usable and follows the
// files; when the job has its turn every file is written from the copy.
void BatchPageTest::export_runs_in_the_background() {
    constexpr int COUNT = 8;
    const fs::path root = fresh("background");
    std::vector<fs::path> files;
    for (int i = 1; i <= COUNT; ++i) files.push_back(image(root / "src" / QString("%1.png").arg(i).toStdString(), 50000 + i));
    const fs::path out = root / "out";
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths(files));
    page.on_start();
    QVERIFY(wait_idle(page));

    const auto release = hold_worker(window->worker());
    QSignalSpy progress(window->session(), &ui::RecognitionSession::exportProgress);
    QSignalSpy ended(&page, &BatchPage::exportEnded);
    QVERIFY(page.export_into(out, QStringLiteral("pdf")));
    QVERIFY(page.exporting());
    QVERIFY(!page.btn_export->isEnabled());
    QVERIFY(!fs::exists(out / "1.pdf"));
    auto* dialog = page.findChild<QProgressDialog*>();
    QVERIFY(dialog);
    QVERIFY(!dialog->isModal());
    // Another export waits for this one.
    QVERIFY(!page.export_merged_to(root / "merged.txt"));

    int ticks = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(5);
    QTest::qWait(100);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    page.clear_list();
    QCOMPARE(page.model().rowCount(), 0);
    QVERIFY(ended.isEmpty());

    release->store(true);
    QVERIFY(ended.wait(RUN_TIMEOUT_MS * 2));
    QCOMPARE(ended.front().at(0).toInt(), COUNT);
    QCOMPARE(ended.front().at(1).toBool(), false);
    // One step per file, each naming it.
    QStringList labels;
    for (const QList<QVariant>& step : progress) labels << step.at(3).toString();
    for (int i = 1; i <= COUNT; ++i) QVERIFY2(labels.contains(QString("%1.pdf").arg(i)), qPrintable(labels.join(' ')));
    std::set<std::string> expected;
    for (int i = 1; i <= COUNT; ++i) expected.insert(std::to_string(i) + ".pdf");
    QCOMPARE(names_in(out), expected);
    QVERIFY(pdf_with_text(out / "3.pdf", "50003"));
    QVERIFY2(page.hint->full_text().startsWith(u8("已导出 %1 个文件到 ").arg(COUNT)), qPrintable(page.hint->full_text()));
    QVERIFY(!page.exporting());
    QVERIFY(page.btn_export->isEnabled());
    QVERIFY(!dialog->isVisible());
}

// The export's own stops, asked before each file and while a searchable PDF
// is written: the files before the stop are written, the one in progress is
// not put in place (no temporary either), the rest are not begun and an
// existing file not yet reached keeps its bytes.
void BatchPageTest::export_stops_where_asked_data() {
    QTest::addColumn<int>("before_file");  // next() says stop before this file; -1: never
    QTest::addColumn<int>("inside_file");  // stop() says yes while this file is written; -1: never
    QTest::addColumn<int>("written");
    QTest::newRow("before the first file") << 0 << -1 << 0;
    QTest::newRow("before the second file") << 1 << -1 << 1;
    QTest::newRow("inside the second file") << -1 << 1 << 1;
    QTest::newRow("inside the last file") << -1 << 2 << 2;
    QTest::newRow("not stopped") << -1 << -1 << 3;
}

void BatchPageTest::export_stops_where_asked() {
    QFETCH(int, before_file);
    QFETCH(int, inside_file);
    QFETCH(int, written);
    const fs::path root = fresh("stops");
    const std::vector<fs::path> files = {image(root / "a.png", 61001), image(root / "b.png", 61002),
                                         image(root / "c.png", 61003)};
    const fs::path out = root / "out";
    fs::create_directories(out);
    std::ofstream(out / "c.pdf") << "old";
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths(files));
    page.on_start();
    QVERIFY(wait_idle(page));

    const ui::BatchFormat* format = ui::find_batch_format(QStringLiteral("pdf"));
    QVERIFY(format);
    const ui::ExportPlan plan = ui::plan_export(page.model(), out, *format, false);
    const ui::ExportCopy copy = ui::copy_for_export(page.model(), plan, *format, page.layout_mode(), ui::ExportClash::overwrite);
    int current = -1;
    const ui::ExportReport report = ui::write_export(
        copy,
        [&](int done, int total, const fs::path&) {
            current = done;
            return total == 3 && done != before_file;
        },
        [&] { return current == inside_file; });
    QCOMPARE(report.written, written);
    QCOMPARE(report.cancelled, written < 3);
    QVERIFY(report.failures.empty());
    const char* names[] = {"a.pdf", "b.pdf", "c.pdf"};
    std::set<std::string> expected = {"c.pdf"};
    for (int i = 0; i < written; ++i) {
        expected.insert(names[i]);
        QVERIFY2(pdf_with_text(out / names[i], std::to_string(61001 + i).c_str()), names[i]);
    }
    QCOMPARE(names_in(out), expected);
    if (written < 3) QCOMPARE(read_file(out / "c.pdf"), std::string("old"));
}

// 取消 while the export waits for its turn: nothing is written, the files
// it would have replaced keep their bytes, and the hint says so.
void BatchPageTest::cancelled_export_keeps_the_folder() {
    const fs::path root = fresh("cancel");
    const std::vector<fs::path> files = {image(root / "a.png", 62001), image(root / "b.png", 62002)};
    const fs::path out = root / "out";
    fs::create_directories(out);
    std::ofstream(out / "a.pdf") << "old";
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths(files));
    page.on_start();
    QVERIFY(wait_idle(page));

    const auto release = hold_worker(window->worker());
    QSignalSpy ended(&page, &BatchPage::exportEnded);
    {
        BoxAnswer replace(u8("覆盖"));
        QVERIFY(page.export_into(out, QStringLiteral("pdf")));
        QCOMPARE(replace.answered, 1);
    }
    auto* dialog = page.findChild<QProgressDialog*>();
    QVERIFY(dialog);
    auto* cancel = dialog->findChild<QPushButton*>();
    QVERIFY(cancel);
    QCOMPARE(cancel->text(), u8("取消"));
    cancel->click();
    QCOMPARE(page.hint->full_text(), u8("正在取消导出…"));
    release->store(true);
    QVERIFY(ended.wait(RUN_TIMEOUT_MS * 2));
    QCOMPARE(ended.front().at(0).toInt(), 0);
    QCOMPARE(ended.front().at(1).toBool(), true);
    QCOMPARE(names_in(out), (std::set<std::string>{"a.pdf"}));
    QCOMPARE(read_file(out / "a.pdf"), std::string("old"));
    QCOMPARE(page.hint->full_text(),
             u8("已取消导出。没有写入任何文件（%1）。").arg(QString::fromStdString(kov::native_path_text(out))));
    QVERIFY(page.btn_export->isEnabled());
}

// Closing the window while the files are being written: the close waits for
// the export to stop, so when it returns the worker has ended, no temporary
// is left and every file in the folder is whole (the replaced one either
// old or new, never half).
void BatchPageTest::closing_during_export_leaves_nothing() {
    constexpr int COUNT = 10;
    const fs::path root = fresh("closing");
    std::vector<fs::path> files;
    for (int i = 1; i <= COUNT; ++i) files.push_back(image(root / "src" / QString("%1.png").arg(i).toStdString(), 63000 + i));
    const fs::path out = root / "out";
    fs::create_directories(out);
    std::ofstream(out / "5.pdf") << "old";
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths(files));
    page.on_start();
    QVERIFY(wait_idle(page));

    {
        BoxAnswer replace(u8("覆盖"));
        QVERIFY(page.export_into(out, QStringLiteral("pdf")));
    }
    QVERIFY(QTest::qWaitFor([&] { return fs::exists(out / "1.pdf"); }, RUN_TIMEOUT_MS));
    QVERIFY(window->close());
    QVERIFY(window->worker().wait_ended(std::chrono::milliseconds(0)));
    std::set<std::string> targets;
    for (int i = 1; i <= COUNT; ++i) targets.insert(std::to_string(i) + ".pdf");
    for (const std::string& name : names_in(out)) {
        QVERIFY2(targets.count(name) == 1, name.c_str());
        if (name == "5.pdf" && read_file(out / name) == "old") continue;
        QVERIFY2(pdf_with_text(out / name, std::to_string(63000 + std::stoi(name)).c_str()), name.c_str());
    }
}

// The layout box sets the preview's and the export's text; 合并段落 and the
// box follow each other.
void BatchPageTest::layout_modes() {
    const fs::path root = fresh("layout");
    const fs::path grid = root / "grid.png";
    {
        QImage img(1000, 280, QImage::Format_RGB888);
        img.fill(Qt::white);
        QPainter painter(&img);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(40);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(40, 100, QStringLiteral("11111"));
        painter.drawText(600, 100, QStringLiteral("33333"));
        painter.drawText(40, 180, QStringLiteral("22222"));
        painter.drawText(600, 180, QStringLiteral("44444"));
        painter.end();
        QVERIFY(img.save(text_of(grid), "PNG"));
    }
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QCOMPARE(page.layout_mode(), glyphrun::DEFAULT_LAYOUT);
    QVERIFY(page.add_paths({grid}));
    page.on_start();
    QVERIFY(wait_idle(page));
    page.table->selectRow(0);
    QVERIFY(QTest::qWaitFor([&] { return page.preview->has_image(); }, RUN_TIMEOUT_MS));
    const auto lines_of = [](const QString& text) { return text.trimmed().split('\n').size(); };
    // Rows stay rows in the line-keeping mode; one box a line across the page.
    QCOMPARE(lines_of(page.text->toPlainText()), 2);
    const auto choose = [&](glyphrun::LayoutMode mode) {
        page.layout_box->setCurrentIndex(page.layout_box->findData(QString::fromLatin1(glyphrun::layout_mode_key(mode))));
    };
    choose(glyphrun::LayoutMode::single);
    QCOMPARE(page.layout_mode(), glyphrun::LayoutMode::single);
    QCOMPARE(page.text->toPlainText().remove(' '), QStringLiteral("11111\n33333\n22222\n44444"));
    const fs::path file = root / "all.txt";
    QCOMPARE(export_merged(page, file), 1);
    const std::string merged =
        main_support::with_line_breaks(QStringLiteral("11111\n33333\n22222\n44444")).toStdString();
    QVERIFY2(read_file(file).find(merged) != std::string::npos, read_file(file).c_str());

    page.chk_merge->setChecked(true);
    QCOMPARE(page.layout_mode(), glyphrun::LayoutMode::paragraphs);
    choose(glyphrun::LayoutMode::indent);
    QVERIFY(!page.chk_merge->isChecked());
    page.chk_merge->setChecked(true);
    page.chk_merge->setChecked(false);
    QCOMPARE(page.layout_mode(), glyphrun::LayoutMode::lines);
}

// Closing during a run asks; "继续识别" keeps the window and the run,
// "停止并关闭" closes at once and the worker thread ends without a wait.
void BatchPageTest::close_during_batch() {
    const fs::path root = fresh("close");
    std::vector<fs::path> files;
    for (int i = 1; i <= 6; ++i) files.push_back(image(root / QString("%1.png").arg(i).toStdString(), i * 1111));
    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    QVERIFY(page.add_paths(files));
    page.on_start();
    {
        BoxAnswer stay(u8("继续识别"));
        QVERIFY(!window->close());
        QCOMPARE(stay.answered, 1);
        QCOMPARE(stay.title, u8("批量识别未完成"));
    }
    QVERIFY(window->isVisible());
    QVERIFY(page.runner().active());
    {
        BoxAnswer stop(u8("停止并关闭"));
        QVERIFY(window->close());
        QCOMPARE(stop.answered, 1);
    }
    QVERIFY(!window->isVisible());
    QVERIFY(!page.runner().active());
    QVERIFY(window->worker().wait_ended(std::chrono::milliseconds(RUN_TIMEOUT_MS)));
    // Nothing that was still on its way reaches the list.
    const std::vector<BatchState> after = states(page.model());
    QTest::qWait(200);
    QCOMPARE(states(page.model()), after);
}

// A thousand small images: all listed at once without decoding any of them,
// and once items are read the list keeps their results, not their images,
// so what lives on does not grow with the items read.
void BatchPageTest::thousand_items() {
    constexpr int COUNT = 1000;
    constexpr int READ = 12;
    constexpr long long IMAGE_BYTES = 200LL * 100 * 3;
    const fs::path root = fresh("thousand");
    // Blank: the test is about what the list keeps, not about reading.
    QImage small(200, 100, QImage::Format_RGB888);
    small.fill(Qt::white);
    for (int i = 0; i < COUNT; ++i)
        small.save(text_of(root / QString("%1.png").arg(i, 4, 10, QChar('0')).toStdString()));

    auto window = batch_window();
    QVERIFY(window);
    BatchPage& page = *window->batch;
    const long long before = mat_counter().live.load();
    QVERIFY(page.add_paths({root}));
    QCOMPARE(page.model().rowCount(), COUNT);
    QCOMPARE(page.table->model()->rowCount(), COUNT);
    QCOMPARE(page.model().item(COUNT - 1).name(), QStringLiteral("0999.png"));
    QCOMPARE(page.runner().progress().pages_total, COUNT);
    QCOMPARE(mat_counter().live.load(), before);

    // The first items are read (and the engine warmed up), then a few more.
    page.on_start();
    QVERIFY(QTest::qWaitFor([&] { return page.model().item(3).state == BatchState::done; }, RUN_TIMEOUT_MS));
    page.on_pause();
    QVERIFY(QTest::qWaitFor([&] { return page.runner().phase() == BatchRunner::Phase::paused; }, RUN_TIMEOUT_MS));
    QVERIFY(main_support::drain_worker(*window));
    const long long warm = mat_counter().live.load();
    const int done_warm = page.runner().progress().items_done;
    page.on_pause();
    QVERIFY(QTest::qWaitFor([&] { return page.runner().progress().items_done >= done_warm + READ; },
                            RUN_TIMEOUT_MS * 2));
    page.on_pause();
    QVERIFY(QTest::qWaitFor([&] { return page.runner().phase() == BatchRunner::Phase::paused; }, RUN_TIMEOUT_MS));
    QVERIFY(main_support::drain_worker(*window));
    const int read = page.runner().progress().items_done - done_warm;
    QVERIFY(read >= READ);
    QCOMPARE(page.model().rowCount(), COUNT);
    // Kept images would add IMAGE_BYTES for every item read.
    const long long grown = mat_counter().live.load() - warm;
    QVERIFY2(grown < IMAGE_BYTES * 4, qPrintable(QStringLiteral("%1 bytes more after %2 items").arg(grown).arg(read)));
    shoot(*window, QStringLiteral("batch_thousand"));
    page.on_cancel();
}

KOV_WINDOW_TEST_MAIN(BatchPageTest)
#include "batch_page_test.moc"
