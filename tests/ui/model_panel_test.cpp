// The model panel against real pack folders in a temporary LOCALAPPDATA and a
// real HTTPS hub on 127.0.0.1: row states, downloads (complete, again,
// failed, cancelled, refused while another panel has the pack), imports, the
// welcome page and the dialog's lifetime.
#include <filesystem>
#include <fstream>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "models/catalogue.h"
#include "models/download.h"
#include "models/settings.h"
#include "main_support.h"
#include "models_hub_support.h"
#include "platform/platform.h"
#include "ui/model_dialog.h"
#include "ui/model_panel.h"
#include "ui/pack_row.h"
#include "ui/welcome_page.h"
#include "view_support.h"

namespace fs = std::filesystem;

namespace {

// Upper bound for one wait on a download. The QTRY macros return as soon as their condition holds,
// so the full minute is spent only when a test is about to fail.
constexpr int DOWNLOAD_TIMEOUT_MS = 60000;
const char* const V4 = "v4-ch";
const char* const V5 = "v5-multi";
const QString V4_TITLE = QString::fromUtf8("PP-OCRv4 中英");
// These two must equal the catalogue's names for det and rec: the import and cancel tests look for
// the installed file under DET_NAME, and the wait in cancelKeepsFinishedFiles looks for REC_NAME
// at the start of the status line.
const QString DET_NAME = "ch_PP-OCRv4_det_mobile.onnx";
const QString REC_NAME = "ch_PP-OCRv4_rec_mobile.onnx";

QString u8(const char* text) { return QString::fromUtf8(text); }

// The result of file(kind) is dereferenced without a check, so kind must be one the pack has. The
// tests pass det, rec and cls; the marker in "rec-" has to be stripped before it gets here.
const models::ModelFile& catalogue_file(const std::string& pack_id, const std::string& kind) {
    return *models::PACKS.at(pack_id).file(kind);
}

// A file of `size` bytes (zeros) under the pack's catalogue name in its user
// pack folder. Presence is judged by size alone, so this stands in for a model.
void place_file(const std::string& pack_id, const std::string& kind, std::int64_t size) {
    const fs::path dir = models::pack_root(pack_id);
    fs::create_directories(dir);
    const fs::path file = dir / catalogue_file(pack_id, kind).name;
    // resize_file works only on a file that exists, so an empty one is created and closed first.
    // Truncating also drops the content of an earlier file, so the result is zeros throughout.
    std::ofstream(file, std::ios::binary | std::ios::trunc).close();
    fs::resize_file(file, static_cast<std::uintmax_t>(size));
}

// Gives every file its exact catalogue size, which is what makes a row count the pack as complete.
// A panel that already exists shows the change only after a refresh.
void place_pack(const std::string& pack_id) {
    for (const models::ModelFile& file : models::PACKS.at(pack_id).files) {
        place_file(pack_id, file.kind, file.size);
    }
}

// The packs beside the executable are read too; a test that needs "no file
// anywhere" cannot hold when a pack has been put there (scripts/run does).
bool program_folder_has_files(const std::string& pack_id) {
    // Relies on the order of candidate_roots: the last entry is taken as the folder beside the
    // executable, the others are not looked at.
    const fs::path dir = models::candidate_roots(pack_id).back();
    for (const models::ModelFile& file : models::PACKS.at(pack_id).files) {
        std::error_code ec;
        // One existing file is enough, whatever its size. The error code overload returns false
        // for a missing folder instead of throwing.
        if (fs::exists(dir / file.name, ec)) return true;
    }
    return false;
}

// A file of `size` zero bytes at `path`, the source of an import.
bool write_source(const QString& path, qint64 size) {
    // Opening for writing truncates, so the resize starts from an empty file and fills it with
    // zeros; a size of 0 leaves an empty file. The file is closed when the local goes out of
    // scope, before the caller imports it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.resize(size);
}

// The button's look is carried by the dynamic property "role". A button without that property
// gives an empty string and so counts as not primary.
bool is_primary(const QPushButton* button) { return button->property("role").toString() == "primary"; }

// Loads the settings again on each call, so the checks compare what was stored and not what the
// panel displays. A missing or non-string entry gives a null string, which equals no pack id.
QString stored_active_pack() {
    const nlohmann::ordered_json settings = models::load_settings();
    const auto it = settings.find("active_pack");
    return it != settings.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                   : QString();
}

// Looks at the direct children of the user pack folder. If the folder does not exist, the iterator
// built with the error code is already at its end, and the answer is that nothing is left.
bool part_files_left(const std::string& pack_id) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(models::pack_root(pack_id), ec)) {
        if (entry.path().extension() == ".part") return true;
    }
    return false;
}

// Closes the next modal message box once it shows, remembering its title and
// text, so that a warning never blocks the test.
struct BoxCatcher {
    QString title;
    QString text;
    void arm() {
        QTimer::singleShot(50, [this] { poll(); });
    }
    void poll() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // No box yet, so look again in 50 ms. An active modal widget of another type also lands
        // here and is left alone.
        if (box == nullptr) {
            QTimer::singleShot(50, [this] { poll(); });
            return;
        }
        // Title and text are copied before close(), since closing lets the blocked caller go on
        // and the box may then be gone.
        title = box->windowTitle();
        text = box->text();
        box->close();
    }
};

// Goes through all top-level widgets and not just the active modal one, so a box shown without
// blocking is found too.
bool any_message_box() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) return true;
    }
    return false;
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// one it is named after. initTestCase runs once; init and cleanup run around every single row, so
// each row starts with an empty application data folder, while the files served by the hub are
// shared by all tests.
class ModelPanelTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowStates_data();
    void rowStates();
    void rowOffers_data();
    void rowOffers();
    void refreshReadsDiskAgain();
    void usePackWritesSettingAndAnnounces();

    void downloadCompletesAndPutsPackToUse();
    void failedDownloadShowsMessageOnly();
    void cancelKeepsFinishedFiles();
    void samePackNeverInTwoPanels();
    void panelFreedDuringDownload();

    void importFile_data();
    void importFile();
    void importIntoReadyPackNotAnnounced();
    void downloadWithoutHubPointsToImport();
    void importThroughDialogs();
    void importFolder_data();
    void importFolder();
    void activationRefreshes();

    void welcomePageHoldsPanel();
    void dialogFreedOnlyWhenIdle();

private:
    // A hub serving made-up files for both packs; the panel verifies against
    // the returned pack records.
    std::unique_ptr<models_test::LoopbackHub> start_hub(int delay_ms);
    void point_at_hub(ui::ModelPanel& panel) const;

    // Held by pointer so that init can replace the folder for each test; resetting it deletes the
    // folder and what was written there.
    std::unique_ptr<QTemporaryDir> _appdata;
    QTemporaryDir _hub_root;
    // Pack records that belong to the generated files in _hub_root, in the order V4, V5. Filled
    // once and handed to each panel that downloads from the hub.
    std::vector<models::ModelPack> _served;
    // Not owned: the hub belongs to the test that called start_hub. Null outside such a test, so
    // point_at_hub may be called only after start_hub.
    models_test::LoopbackHub* _hub = nullptr;
};

void ModelPanelTest::initTestCase() {
    // Qt's own file dialog, as on Linux: the tests answer dialogs through
    // its widgets, which the system's dialog on Windows does not have (and
    // a native dialog closed from code reports that it was accepted).
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    view_support::apply_app_style();
    QVERIFY(_hub_root.isValid());
    // The files are generated once for the whole run, because they do not change between tests;
    // only the server in front of them is started anew.
    for (const char* id : {V4, V5}) {
        _served.push_back(models_test::write_hub_pack(_hub_root.path(), models::PACKS.at(id)));
    }
}

void ModelPanelTest::init() {
    _appdata = std::make_unique<QTemporaryDir>();
    QVERIFY(_appdata->isValid());
    // Has to happen before a test builds a panel or places a file, since the pack folders and the
    // settings file are looked up under this folder.
    main_support::use_app_data(kov::path_from_utf8(_appdata->path().toStdString()));
}

void ModelPanelTest::cleanup() {
    // The test function has returned, so its hub is already destroyed and the pointer would
    // dangle. Its local panels are gone as well, so the folder can be deleted after this.
    _hub = nullptr;
    _appdata.reset();
}

// The caller owns the hub and the fixture keeps a plain pointer for point_at_hub. Tests declare
// the hub before their panels, so on return, also after a failed check, the panels are destroyed
// first and the server last.
std::unique_ptr<models_test::LoopbackHub> ModelPanelTest::start_hub(int delay_ms) {
    auto hub = std::make_unique<models_test::LoopbackHub>(_hub_root.path(), delay_ms);
    _hub = hub.get();
    return hub;
}

void ModelPanelTest::point_at_hub(ui::ModelPanel& panel) const {
    models::DownloadOptions options;
    options.base_url = _hub->base_url().toStdString();
    // The hub's own CA file lets the HTTPS connection to the local server be verified. The options
    // go together with _served, because the generated files would not match the real catalogue's
    // checksums.
    options.ca_file = kov::path_from_utf8(_hub->ca_file().toStdString());
    panel.set_download_source(options, _served);
}

// ---- rows ----

void ModelPanelTest::rowStates_data() {
    QTest::addColumn<QString>("pack");
    QTest::addColumn<QStringList>("files");  // kinds placed; "kind-" is one byte short
    QTest::addColumn<QString>("active");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("size_line");
    QTest::addColumn<QString>("dl_text");
    QTest::addColumn<bool>("dl_primary");
    QTest::addColumn<QString>("use_text");
    QTest::addColumn<bool>("use_enabled");
    QTest::addColumn<bool>("use_primary");

    const QStringList all{"det", "rec", "cls"};
    // In a pack row that is ready the download button offers a repeat and is not primary. The pack
    // in use has a disabled use button, whether or not the panel is busy.
    QTest::newRow("ready, in use") << V4 << all << V4 << false << u8("已下载 · 15.4 MB")
                                   << u8("重新下载") << false << u8("使用中") << false << false;
    QTest::newRow("ready, in use, busy") << V4 << all << V4 << true << u8("已下载 · 15.4 MB")
                                         << u8("重新下载") << false << u8("使用中") << false << false;
    QTest::newRow("ready, other active") << V5 << all << V4 << false << u8("已下载 · 21.0 MB")
                                         << u8("重新下载") << false << u8("使用") << true << true;
    // Busy disables the use button but leaves its primary look, so the row does not change its
    // appearance when a download starts and ends.
    QTest::newRow("ready, other active, busy") << V5 << all << V4 << true << u8("已下载 · 21.0 MB")
                                               << u8("重新下载") << false << u8("使用") << false
                                               << true;
    QTest::newRow("ready, nothing active") << V4 << all << QString() << false
                                           << u8("已下载 · 15.4 MB") << u8("重新下载") << false
                                           << u8("使用") << true << true;
    QTest::newRow("no file") << V4 << QStringList() << QString() << false << u8("未下载 · 15.4 MB")
                             << u8("下载") << true << u8("使用") << false << false;
    QTest::newRow("no file, busy") << V5 << QStringList() << V4 << true << u8("未下载 · 21.0 MB")
                                   << u8("下载") << true << u8("使用") << false << false;
    // The size is that of the whole pack, not of what is present: with one file of three the line
    // still says 15.4 MB, and only the counter 1/3 tells the difference.
    QTest::newRow("one of three") << V4 << QStringList{"det"} << QString() << false
                                  << u8("不完整（1/3）· 15.4 MB") << u8("下载") << true << u8("使用")
                                  << false << false;
    // The active id alone does not put a pack to use. The id names V5, but rec is missing, so the
    // row shows 2/3 and a disabled button instead of the in-use label.
    QTest::newRow("two of three, active id names it") << V5 << QStringList{"det", "cls"} << V5
                                                      << false << u8("不完整（2/3）· 21.0 MB")
                                                      << u8("下载") << true << u8("使用") << false
                                                      << false;
    QTest::newRow("one byte short counts as missing")
        << V4 << QStringList{"det", "rec-", "cls"} << QString() << false
        << u8("不完整（2/3）· 15.4 MB") << u8("下载") << true << u8("使用") << false << false;
}

void ModelPanelTest::rowStates() {
    QFETCH(QString, pack);
    QFETCH(QStringList, files);
    QFETCH(QString, active);
    QFETCH(bool, busy);
    const std::string id = pack.toStdString();
    // Only rows without files are skipped. Once the user folder holds a file of the pack, that
    // folder decides the row, and a copy beside the executable does not matter.
    if (files.isEmpty() && program_folder_has_files(id)) {
        QSKIP("a pack beside the executable is read as well");
    }
    for (const QString& entry : files) {
        // The trailing minus asks for a file one byte too small. "rec-" becomes kind rec with its
        // catalogue size minus 1, so of det, rec and cls only two count and the row reads 2/3.
        const bool short_one = entry.endsWith('-');
        const std::string kind = QString(entry).remove('-').toStdString();
        place_file(id, kind, catalogue_file(id, kind).size - (short_one ? 1 : 0));
    }

    ui::PackRow row(pack);
    row.refresh(active, busy);

    QTEST(row.size_line->text(), "size_line");
    QTEST(row.btn_dl->text(), "dl_text");
    QTEST(is_primary(row.btn_dl), "dl_primary");
    QTEST(row.btn_use->text(), "use_text");
    QTEST(row.btn_use->isEnabled(), "use_enabled");
    QTEST(is_primary(row.btn_use), "use_primary");
    // Download and import depend on busy alone, in every state of the pack, so they need no column
    // of their own.
    QCOMPARE(row.btn_dl->isEnabled(), !busy);
    QCOMPARE(row.btn_import->isEnabled(), !busy);
}

void ModelPanelTest::rowOffers_data() {
    QTest::addColumn<QString>("where");       // "", "user", "program" or "both": where the pack lies
    QTest::addColumn<bool>("server");         // a model server is configured
    QTest::addColumn<QString>("size_line");
    QTest::addColumn<bool>("dl_shown");
    QTest::addColumn<bool>("import_primary");
    QTest::addColumn<bool>("use_enabled");

    QTest::newRow("missing, with a server") << "" << true << u8("未下载 · 15.4 MB") << true << false << false;
    // No dead end: without a server there is no download to press.
    QTest::newRow("missing, no server") << "" << false << u8("未下载 · 15.4 MB") << false << true << false;
    QTest::newRow("downloaded, no server") << "user" << false << u8("已下载 · 15.4 MB") << false << false << true;
    // The program's own pack was never downloaded and needs no download.
    QTest::newRow("beside the program") << "program" << true << u8("随程序提供 · 15.4 MB") << false << false << true;
    // With copies in both places the row speaks of the user's one: the line says downloaded, and
    // the download button is shown again for a repeat.
    QTest::newRow("user copy wins over the program's") << "both" << true << u8("已下载 · 15.4 MB") << true << false
                                                       << true;
}

void ModelPanelTest::rowOffers() {
    QFETCH(QString, where);
    QFETCH(bool, server);
    QTemporaryDir program;
    QVERIFY(program.isValid());
    // The first folder has to be the one place_pack writes to. The second replaces the real folder
    // beside the executable with a temporary one, so this test does not depend on what lies there
    // and needs no skip.
    const models::PackFolders folders{models::app_dir() / "models",
                                      kov::path_from_utf8(program.path().toStdString())};
    if (where == "user" || where == "both") place_pack(V4);
    if (where == "program" || where == "both") {
        for (const models::ModelFile& file : models::PACKS.at(V4).files) {
            // Like the user folder, the program folder has one subfolder per pack id.
            const fs::path dir = folders.program / V4;
            fs::create_directories(dir);
            std::ofstream(dir / file.name, std::ios::binary | std::ios::trunc).close();
            fs::resize_file(dir / file.name, static_cast<std::uintmax_t>(file.size));
        }
    }

    ui::PackRow row(V4);
    row.set_pack_folders(folders);
    row.refresh(QString(), false, server);
    // isVisible() is true only when the widget and its parents are shown, so without this the
    // check of the download button would fail for every row that expects it.
    row.show();
    QTEST(row.size_line->text(), "size_line");
    QTEST(row.btn_dl->isVisible(), "dl_shown");
    QTEST(is_primary(row.btn_import), "import_primary");
    QTEST(row.btn_use->isEnabled(), "use_enabled");
}

void ModelPanelTest::refreshReadsDiskAgain() {
    place_pack(V4);
    ui::ModelPanel panel;
    ui::PackRow* row = panel.row(V4);
    QVERIFY(row != nullptr);
    // No setting has been written; V4 is in use because it is the default and is ready.
    QCOMPARE(row->btn_use->text(), u8("使用中"));

    // The file is removed behind the panel's back. Nothing but the explicit refresh tells the row
    // about it, and the pack then loses its in-use label although no setting changed.
    fs::remove(models::pack_root(V4) / catalogue_file(V4, "rec").name);
    panel.refresh();
    QCOMPARE(row->size_line->text(), u8("不完整（2/3）· 15.4 MB"));
    QCOMPARE(row->btn_use->text(), u8("使用"));
    QVERIFY(!row->btn_use->isEnabled());
    QVERIFY(is_primary(row->btn_dl));
}

void ModelPanelTest::usePackWritesSettingAndAnnounces() {
    place_pack(V4);
    place_pack(V5);
    ui::ModelPanel panel;
    QSignalSpy changed(&panel, &ui::ModelPanel::packChanged);
    QCOMPARE(panel.rows().size(), 2);
    QCOMPARE(panel.rows()[0]->pack_id(), QString(V4));
    QCOMPARE(panel.row(V4)->btn_use->text(), u8("使用中"));  // the default pack by fallback
    QVERIFY(panel.row(V5)->btn_use->isEnabled());

    // The click is handled before this call returns, so the signal, the stored setting and both
    // rows can be checked right away.
    QTest::mouseClick(panel.row(V5)->btn_use, Qt::LeftButton);

    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString(V5));
    QCOMPARE(stored_active_pack(), QString(V5));
    QCOMPARE(panel.row(V5)->btn_use->text(), u8("使用中"));
    QVERIFY(!panel.row(V5)->btn_use->isEnabled());
    QCOMPARE(panel.row(V4)->btn_use->text(), u8("使用"));
    QVERIFY(panel.row(V4)->btn_use->isEnabled());
}

// ---- downloads ----

void ModelPanelTest::downloadCompletesAndPutsPackToUse() {
    const auto hub = start_hub(2);
    QVERIFY2(hub->error().isEmpty(), qPrintable(hub->error()));
    ui::ModelPanel panel;
    panel.resize(600, 420);
    panel.show();
    point_at_hub(panel);
    QSignalSpy changed(&panel, &ui::ModelPanel::packChanged);
    QSignalSpy finished(&panel, &ui::ModelPanel::downloadFinished);
    QList<int> bar_values;
    // Records each value the bar takes, not just those a polling check would happen to see. The
    // later checks use the list to prove that progress does not run backwards and ends at 100.
    connect(panel.bar, &QProgressBar::valueChanged, this, [&](int v) { bar_values << v; });

    QTest::mouseClick(panel.row(V4)->btn_dl, Qt::LeftButton);

    // Checked straight after the click with no wait: the panel has to lock itself inside the click
    // handler, or a second click could start another action before the thread's first report.
    QVERIFY(panel.busy());
    QVERIFY(!panel.bar->isHidden());
    QVERIFY(!panel.btn_cancel->isHidden());
    QCOMPARE(panel.status->text(), u8("正在下载 PP-OCRv4 中英…"));
    // Both rows are locked, not only the one being downloaded, since a panel runs one action at a
    // time.
    for (ui::PackRow* row : panel.rows()) {
        QVERIFY(!row->btn_dl->isEnabled());
        QVERIFY(!row->btn_import->isEnabled());
        QVERIFY(!row->btn_use->isEnabled());
    }
    // A progress line while it runs: "{name} · {pct}% · {done} / {total}".
    const QRegularExpression progress_line(
        u8("^ch_PP-OCRv4_\\w+_mobile\\.onnx · (\\d+)% · \\d+(\\.\\d)? [KM]B / 15\\.4 MB$"));
    // A fast download may end between two polls, so a finished signal also ends the wait. A
    // matching line would be "ch_PP-OCRv4_det_mobile.onnx · 42% · 6.5 MB / 15.4 MB"; the total is
    // the pack's and not the file's. The line for the cls file does not match, as its name begins
    // differently.
    QTRY_VERIFY_WITH_TIMEOUT(progress_line.match(panel.status->text()).hasMatch() ||
                                 !finished.isEmpty(),
                             DOWNLOAD_TIMEOUT_MS);
    if (finished.isEmpty()) {
        const auto match = progress_line.match(panel.status->text());
        // No events are handled between the wait and this line, so the text and the bar still come
        // from the same report and their percentages must agree, 42 with 42.
        QCOMPARE(match.captured(1).toInt(), panel.bar->value());
        view_support::save_shot(panel.grab().toImage(), "model_panel_downloading");
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, DOWNLOAD_TIMEOUT_MS);

    // The second argument of downloadFinished is the success flag; failure and cancelling both
    // deliver false.
    QCOMPARE(finished.at(0).at(1).toBool(), true);
    QCOMPARE(panel.status->text(), u8("下载完成。"));
    QVERIFY(!panel.busy());
    QVERIFY(panel.bar->isHidden());
    QVERIFY(panel.btn_cancel->isHidden());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString(V4));
    QCOMPARE(stored_active_pack(), QString(V4));
    QCOMPARE(panel.row(V4)->size_line->text(), u8("已下载 · 15.4 MB"));
    QCOMPARE(panel.row(V4)->btn_use->text(), u8("使用中"));
    QVERIFY(!panel.row(V4)->btn_use->isEnabled());
    QVERIFY(panel.row(V5)->btn_dl->isEnabled());
    QVERIFY(!bar_values.isEmpty());
    // Equal neighbours would pass, a step back would not. The bar covers the pack as a whole, so
    // it must not start again at 0 when the next of the three files begins.
    QVERIFY(std::is_sorted(bar_values.begin(), bar_values.end()));
    QCOMPARE(bar_values.last(), 100);
    QVERIFY(!part_files_left(V4));
    // One request for each of the three files: no retries and no separate queries.
    QCOMPARE(hub->requests().size(), 3);
    view_support::save_shot(panel.grab().toImage(), "model_panel_done");

    // Downloading an intact pack again only verifies it: no request, the bar
    // runs to 100 and the pack is put to use once more.
    bar_values.clear();
    QTest::mouseClick(panel.row(V4)->btn_dl, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, DOWNLOAD_TIMEOUT_MS);
    QCOMPARE(finished.at(1).at(1).toBool(), true);
    QCOMPARE(panel.status->text(), u8("下载完成。"));
    QCOMPARE(hub->requests().size(), 3);
    // valueChanged is sent only on a change. As the list was cleared after the first run had ended
    // at 100, a new last entry of 100 also shows that the bar had been set back in between.
    QCOMPARE(bar_values.last(), 100);
    // Announced again although V4 was already the active pack, because a completed download puts
    // its pack to use each time.
    QCOMPARE(changed.count(), 2);
}

void ModelPanelTest::failedDownloadShowsMessageOnly() {
    QTemporaryDir empty_root;
    // The hub serves an empty folder, so it answers the first request with 404. The record set is
    // left out below, so the panel uses its own catalogue, whose det path appears in the expected
    // message.
    models_test::LoopbackHub hub(empty_root.path());
    QVERIFY2(hub.error().isEmpty(), qPrintable(hub.error()));
    ui::ModelPanel panel;
    models::DownloadOptions options;
    options.base_url = hub.base_url().toStdString();
    options.ca_file = kov::path_from_utf8(hub.ca_file().toStdString());
    panel.set_download_source(options);
    QSignalSpy changed(&panel, &ui::ModelPanel::packChanged);
    QSignalSpy finished(&panel, &ui::ModelPanel::downloadFinished);

    panel.start_download(V4);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, DOWNLOAD_TIMEOUT_MS);

    QCOMPARE(finished.at(0).at(1).toBool(), false);
    const QString url = hub.base_url() + QString::fromStdString(catalogue_file(V4, "det").path);
    QCOMPARE(panel.status->text(), u8("下载失败：服务器返回 404 Not Found（%1）").arg(url));
    // The failure is reported in the status line alone; a message box would block the user for
    // something that can simply be tried again.
    QVERIFY(!any_message_box());
    panel.resize(588, 398);  // the panel's room in the model dialog
    view_support::save_shot(panel.grab().toImage(), "model_panel_failed");
    QVERIFY(changed.isEmpty());
    // The settings file must not even exist: a failed download neither chooses a pack nor writes
    // any other setting.
    QVERIFY(!fs::exists(models::settings_path()));
    QVERIFY(panel.bar->isHidden());
    QVERIFY(panel.row(V4)->btn_dl->isEnabled());
    if (!program_folder_has_files(V4)) {
        QCOMPARE(panel.row(V4)->size_line->text(), u8("未下载 · 15.4 MB"));
    }
}

void ModelPanelTest::cancelKeepsFinishedFiles() {
    // A larger delay than in the completing test, so that the second file is still on its way when
    // the cancel button is pressed.
    const auto hub = start_hub(20);
    QVERIFY2(hub->error().isEmpty(), qPrintable(hub->error()));
    ui::ModelPanel panel;
    point_at_hub(panel);
    QSignalSpy changed(&panel, &ui::ModelPanel::packChanged);
    QSignalSpy finished(&panel, &ui::ModelPanel::downloadFinished);

    panel.start_download(V4);
    // Wait until the detection model is installed and the second file runs.
    QTRY_VERIFY_WITH_TIMEOUT(panel.status->text().startsWith(REC_NAME + u8(" · ")),
                             DOWNLOAD_TIMEOUT_MS);
    QVERIFY(finished.isEmpty());
    // Cancelling is only a request. The panel shows that it is stopping and stays busy until the
    // thread has reported back, and only then are the buttons released and the signal sent.
    QTest::mouseClick(panel.btn_cancel, Qt::LeftButton);
    QCOMPARE(panel.status->text(), u8("正在取消…"));
    QVERIFY(panel.busy());  // until the thread says it has stopped
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, DOWNLOAD_TIMEOUT_MS);

    QCOMPARE(finished.at(0).at(1).toBool(), false);
    QCOMPARE(panel.status->text(), u8("已取消下载。"));
    QVERIFY(changed.isEmpty());
    QVERIFY(!fs::exists(models::settings_path()));
    QVERIFY(panel.bar->isHidden());
    QVERIFY(panel.btn_cancel->isHidden());
    QVERIFY(!part_files_left(V4));
    // A file that was finished and installed survives the cancel, while the partly loaded one
    // leaves no .part file. The row therefore says 1/3 and offers a plain download, not a repeated
    // one.
    QVERIFY(fs::exists(models::pack_root(V4) / DET_NAME.toStdString()));
    QCOMPARE(panel.row(V4)->size_line->text(), u8("不完整（1/3）· 15.4 MB"));
    QCOMPARE(panel.row(V4)->btn_dl->text(), u8("下载"));
}

void ModelPanelTest::samePackNeverInTwoPanels() {
    const auto hub = start_hub(20);
    QVERIFY2(hub->error().isEmpty(), qPrintable(hub->error()));
    ui::ModelPanel first;
    ui::ModelPanel second;
    point_at_hub(first);
    point_at_hub(second);
    QSignalSpy first_done(&first, &ui::ModelPanel::downloadFinished);
    QSignalSpy second_done(&second, &ui::ModelPanel::downloadFinished);

    first.start_download(V4);
    QVERIFY(first.busy());
    // The refusal holds across panels, not just within one. The second panel must stay idle, with
    // its bar hidden, and explain itself in the status line.
    second.start_download(V4);
    QVERIFY(!second.busy());
    QVERIFY(second.bar->isHidden());
    QCOMPARE(second.status->text(), u8("PP-OCRv4 中英 正在另一处下载，请等它完成。"));
    // An import into that pack folder is refused the same way, before any dialog.
    QTemporaryDir src_dir;
    const QString src = src_dir.filePath("det.onnx");
    // The source exists, so the refusal below cannot come from a missing file. Its size of 0 does
    // not matter, because the import is turned down before the file would be used.
    QVERIFY(write_source(src, 0));
    // Cleared because the download attempt left the very same message; otherwise the check could
    // not tell whether the import wrote it.
    second.status->clear();
    QVERIFY(!second.import_file(V4, "det", src));
    QCOMPARE(second.status->text(), u8("PP-OCRv4 中英 正在另一处下载，请等它完成。"));

    first.cancel_download();
    // The pack is released with the first panel's finished signal and not at cancel_download(), so
    // starting the second before this wait could be refused.
    QTRY_COMPARE_WITH_TIMEOUT(first_done.count(), 1, DOWNLOAD_TIMEOUT_MS);
    // Once the first download has stopped, the pack is free again.
    second.start_download(V4);
    QVERIFY(second.busy());
    second.cancel_download();
    QTRY_COMPARE_WITH_TIMEOUT(second_done.count(), 1, DOWNLOAD_TIMEOUT_MS);
    QCOMPARE(second.status->text(), u8("已取消下载。"));
}

void ModelPanelTest::panelFreedDuringDownload() {
    const auto hub = start_hub(20);
    QVERIFY2(hub->error().isEmpty(), qPrintable(hub->error()));
    auto panel = std::make_unique<ui::ModelPanel>();
    point_at_hub(*panel);
    panel->start_download(V4);
    // A bar above 0 shows that data has arrived, so the panel is freed while the thread is in the
    // middle of its work.
    QTRY_VERIFY_WITH_TIMEOUT(panel->bar->value() > 0, DOWNLOAD_TIMEOUT_MS);
#if defined(__linux__)
    QStringList names;
    // Each entry here is one thread of this process, with its name in the file comm. getline drops
    // the line break at the end, which would otherwise spoil the comparison.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names << QString::fromStdString(name);
    }
    // Linux keeps 15 bytes of a thread's name.
    QVERIFY2(names.contains("kov-model-downl"), qPrintable(names.join(", ")));
#endif
    // The thread reports into shared objects only, so freeing the panel is
    // safe; with nobody left to report to, the download stops.
    panel.reset();
    ui::ModelPanel other;
    point_at_hub(other);
    // The comma expression starts the download anew on every poll. It is refused as long as the
    // freed panel's thread still holds the pack; the first attempt after the release makes the
    // panel busy and ends the wait.
    QTRY_VERIFY_WITH_TIMEOUT((other.start_download(V4), other.busy()), DOWNLOAD_TIMEOUT_MS);
    QSignalSpy finished(&other, &ui::ModelPanel::downloadFinished);
    other.cancel_download();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, DOWNLOAD_TIMEOUT_MS);
    // Covers both downloads, the abandoned one and the cancelled one: each has to remove its
    // partial file.
    QVERIFY(!part_files_left(V4));
    QVERIFY(!fs::exists(models::settings_path()));
}

// ---- import ----

void ModelPanelTest::importFile_data() {
    QTest::addColumn<QStringList>("in_place");  // kinds already in the pack folder
    QTest::addColumn<qint64>("src_size");       // -1: the source does not exist
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("size_line");
    QTest::addColumn<QString>("use_text");
    // The user pack folder then holds no present file, so a pack beside the
    // executable would decide the row.
    QTest::addColumn<bool>("row_from_program_folder");
    // Announced only when it made the first pack ready, which is then in use.
    QTest::addColumn<bool>("announced");

    const qint64 det_size = catalogue_file(V4, "det").size;
    // The content is zeros and fails the checksum, but the size is right, so the file is installed
    // and counts as present: 1/3.
    QTest::newRow("catalogue size, other content") << QStringList() << det_size << true
                                                   << u8("不完整（1/3）· 15.4 MB") << u8("使用")
                                                   << false << false;
    // The file is copied in, yet 1000 bytes is not the catalogue size, so the row still says that
    // nothing is downloaded. Installed and present are two different things here.
    QTest::newRow("other size counts as missing") << QStringList() << qint64(1000) << true
                                                  << u8("未下载 · 15.4 MB") << u8("使用") << true
                                                  << false;
    // With rec and cls in place, det is the third file. The pack becomes ready and, being the
    // default with no setting stored, is in use at once.
    QTest::newRow("completes the pack, active by fallback")
        << QStringList{"rec", "cls"} << det_size << true << u8("已下载 · 15.4 MB") << u8("使用中")
        << false << true;
    QTest::newRow("missing source") << QStringList() << qint64(-1) << false
                                    << u8("未下载 · 15.4 MB") << u8("使用") << true << false;
}

void ModelPanelTest::importFile() {
    QFETCH(QStringList, in_place);
    QFETCH(qint64, src_size);
    QFETCH(bool, installed);
    QFETCH(bool, row_from_program_folder);
    for (const QString& kind : in_place) {
        place_file(V4, kind.toStdString(), catalogue_file(V4, kind.toStdString()).size);
    }
    QTemporaryDir src_dir;
    const QString src = src_dir.filePath("my det model.onnx");
    // A size of -1 writes nothing and leaves a path that does not exist. The name of the source
    // differs from the catalogue's on purpose, as the file must end up under DET_NAME.
    if (src_size >= 0) QVERIFY(write_source(src, src_size));
    ui::ModelPanel panel;
    QSignalSpy changed(&panel, &ui::ModelPanel::packChanged);
    BoxCatcher box;
    if (!installed) box.arm();

    QCOMPARE(panel.import_file(V4, "det", src), installed);

    const fs::path target = models::pack_root(V4) / DET_NAME.toStdString();
    if (installed) {
        QVERIFY(box.title.isEmpty());
        QCOMPARE(static_cast<qint64>(fs::file_size(target)), src_size);
        QCOMPARE(panel.status->text(), DET_NAME + u8(" 与官方校验值不一致，已按本地文件导入。"));
    } else {
        QCOMPARE(box.title, u8("导入失败"));
        QCOMPARE(box.text, u8("文件不存在：%1").arg(QDir::toNativeSeparators(src)));
        // The error goes to the message box alone; the status line stays empty and no target file
        // is created.
        QVERIFY(panel.status->text().isEmpty());
        QVERIFY(!fs::exists(target));
    }
    if (!row_from_program_folder || !program_folder_has_files(V4)) {
        QTEST(panel.row(V4)->size_line->text(), "size_line");
        QTEST(panel.row(V4)->btn_use->text(), "use_text");
    }
    QFETCH(bool, announced);
    // A complete pack beside the executable was already in use when the panel was built, so this
    // import did not make the first one ready.
    if (program_folder_has_files(V4)) announced = false;  // a pack was ready before
    QCOMPARE(changed.count(), announced ? 1 : 0);
    if (announced) QCOMPARE(changed.at(0).at(0).toString(), QString(V4));
    // An import never writes the setting.
    QVERIFY(!fs::exists(models::settings_path()));
}

void ModelPanelTest::importIntoReadyPackNotAnnounced() {
    // V5 is the only complete pack and no setting is stored, so it is in use by fallback. V4 lacks
    // just det, which the import supplies.
    place_pack(V5);
    place_file(V4, "rec", catalogue_file(V4, "rec").size);
    place_file(V4, "cls", catalogue_file(V4, "cls").size);
    QTemporaryDir src_dir;
    const QString src = src_dir.filePath("det.onnx");
    QVERIFY(write_source(src, catalogue_file(V4, "det").size));
    ui::ModelPanel panel;
    QCOMPARE(panel.row(V5)->btn_use->text(), u8("使用中"));
    QSignalSpy changed(&panel, &ui::ModelPanel::packChanged);

    QVERIFY(panel.import_file(V4, "det", src));

    // v4-ch is now the active pack by fallback, but a pack was in use
    // already: the window keeps it until the user picks another.
    QCOMPARE(panel.row(V4)->size_line->text(), u8("已下载 · 15.4 MB"));
    QVERIFY(changed.isEmpty());
    QVERIFY(!fs::exists(models::settings_path()));
}

void ModelPanelTest::activationRefreshes() {
    if (program_folder_has_files(V5)) QSKIP("a pack beside the executable is read as well");
    QWidget window;
    // The window owns the panel through the parent link and deletes it, so the test must not.
    auto* panel = new ui::ModelPanel(&window);
    window.show();
    QCOMPARE(panel->row(V5)->btn_use->isEnabled(), false);
    place_pack(V4);
    place_pack(V5);  // written by another panel meanwhile
    QEvent activate(QEvent::WindowActivate);
    // sendEvent delivers the event before it returns, so the rows can be checked without waiting.
    // No refresh is called here: activation by itself has to make the panel read the folders
    // again.
    QApplication::sendEvent(&window, &activate);
    QCOMPARE(panel->row(V5)->size_line->text(), u8("已下载 · 21.0 MB"));
    QVERIFY(panel->row(V5)->btn_use->isEnabled());
}

void ModelPanelTest::downloadWithoutHubPointsToImport() {
    if (models::hub_configured(models::MODEL_BASE_URL)) QSKIP("this build names a real model hub");
    // The program's own transport settings: the build's placeholder hub.
    ui::ModelPanel panel;
    QSignalSpy finished(&panel, &ui::ModelPanel::downloadFinished);
    QTest::mouseClick(panel.row(V4)->btn_dl, Qt::LeftButton);
    QCOMPARE(panel.status->text(),
             u8("这个版本没有配置模型服务器，不能下载；请点「本地导入」，选中放着模型文件的文件夹。"));
    QVERIFY(!panel.busy());
    QVERIFY(panel.bar->isHidden());
    QVERIFY(panel.row(V4)->btn_import->isEnabled());
    // Gives a thread that was started by mistake time to report. The refusal happens in the click
    // itself, and so no downloadFinished may follow.
    QTest::qWait(100);
    QCOMPARE(finished.count(), 0);
}

void ModelPanelTest::importThroughDialogs() {
    // Model files of another release: each found by the kind in its name.
    QTemporaryDir src_dir;
    // Each source has the catalogue size of its kind, so the pack becomes ready, but zeros for
    // content, so all three files are later named as differing from the official checksums.
    for (const char* kind : {"det", "rec", "cls"}) {
        const QString name = QStringLiteral("ch_PP-OCR_%1_infer.onnx").arg(QString::fromLatin1(kind));
        QVERIFY(write_source(src_dir.filePath(name), catalogue_file(V4, kind).size));
    }
    ui::ModelPanel panel;
    QSignalSpy changed(&panel, &ui::ModelPanel::packChanged);
    QString title;
    QString start_dir;
    bool folders_only = false;
    // A std::function, because the lambda has to refer to itself to be queued again. It captures
    // the locals and itself by reference, so it must be done before the test returns; the blocking
    // click below sees to that.
    std::function<void()> answer = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            QTimer::singleShot(50, answer);
            return;
        }
        title = dialog->windowTitle();
        start_dir = dialog->directory().absolutePath();
        folders_only = dialog->fileMode() == QFileDialog::Directory;
        auto* name_edit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name_edit == nullptr) {
            dialog->reject();  // the checks below then fail instead of hanging
            return;
        }
        name_edit->setText(src_dir.path());
        // done() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs, and it takes the folder from the
        // line edit filled above.
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
    };
    // Must be queued before the click, which does not return until the dialog has been answered.
    QTimer::singleShot(50, answer);

    // One dialog imports the whole pack.
    QTest::mouseClick(panel.row(V4)->btn_import, Qt::LeftButton);

    QCOMPARE(title, u8("选择放着 %1 模型文件的文件夹").arg(V4_TITLE));
    QCOMPARE(start_dir, QDir::homePath());
    QVERIFY(folders_only);
    for (const models::ModelFile& file : models::PACKS.at(V4).files) {
        QVERIFY2(fs::exists(models::pack_root(V4) / file.name), file.name.c_str());
    }
    // The three files share one message with their names joined, and a differing checksum does not
    // stop the import.
    QCOMPARE(panel.status->text(),
             u8("%1、%2、ch_ppocr_mobile_v2.0_cls_mobile.onnx 与官方校验值不一致，已按本地文件导入。").arg(DET_NAME, REC_NAME));
    if (!program_folder_has_files(V4)) QCOMPARE(changed.count(), 1);
}

void ModelPanelTest::importFolder_data() {
    QTest::addColumn<QStringList>("files");  // in the source folder, each at its kind's catalogue size
    QTest::addColumn<bool>("imported");
    QTest::addColumn<QString>("missing");    // the box's list of what was not found
    QTest::newRow("catalogue names")
        << QStringList{DET_NAME, REC_NAME, QStringLiteral("ch_ppocr_mobile_v2.0_cls_mobile.onnx")} << true << QString();
    // Matching ignores case, also in the suffix, and accepts a dash, a space or nothing around the
    // kind word. The text file must be passed over although it gets the size of cls.
    QTest::newRow("kind words in other names, upper-case suffix")
        << QStringList{"my-det.ONNX", "rec.onnx", "v2 cls model.onnx", "notes.txt"} << true << QString();
    QTest::newRow("cls missing: nothing imported")
        << QStringList{DET_NAME, REC_NAME} << false << u8("cls — ch_ppocr_mobile_v2.0_cls_mobile.onnx");
    // Two candidates for one kind are reported just like none: the import does not choose between
    // them, and the box lists det as not found.
    QTest::newRow("two det candidates: nothing imported")
        << QStringList{"a_det.onnx", "b_det.onnx", REC_NAME, "cls.onnx"} << false
        << u8("det — ch_PP-OCRv4_det_mobile.onnx");
    QTest::newRow("kind only inside a word does not count")
        << QStringList{"detector.onnx", REC_NAME, "cls.onnx"} << false << u8("det — ch_PP-OCRv4_det_mobile.onnx");
}

void ModelPanelTest::importFolder() {
    QFETCH(QStringList, files);
    QFETCH(bool, imported);
    QFETCH(QString, missing);
    QTemporaryDir src_dir;
    for (const QString& name : files) {
        const QString lower = name.toLower();
        // A plain substring test picks the size, so "detector.onnx" is written at det's full size.
        // Only its name can then rule it out, which is the point of that row.
        const char* kind = lower.contains("det") ? "det" : lower.contains("rec") ? "rec" : "cls";
        QVERIFY(write_source(src_dir.filePath(name), catalogue_file(V4, kind).size));
    }
    ui::ModelPanel panel;
    BoxCatcher box;
    if (!imported) box.arm();

    QCOMPARE(panel.import_folder(V4, src_dir.path()), imported);

    if (imported) {
        QVERIFY(box.title.isEmpty());
        QVERIFY(models::inspect_pack(V4).ready);
    } else {
        QCOMPARE(box.title, u8("导入失败"));
        // The list of missing files closes the message, so the expected entry has to be its last
        // line.
        QVERIFY2(box.text.endsWith(QLatin1Char('\n') + missing), qPrintable(box.text));
        // All or nothing: no file of the pack was written.
        for (const models::ModelFile& file : models::PACKS.at(V4).files) {
            QVERIFY2(!fs::exists(models::pack_root(V4) / file.name), file.name.c_str());
        }
    }
    QVERIFY(!fs::exists(models::settings_path()));
}

// ---- welcome page and dialog ----

void ModelPanelTest::welcomePageHoldsPanel() {
    ui::WelcomePage page;
    page.resize(1120, 644);
    page.show();
    QVERIFY(page.panel != nullptr);
    QWidget* wrap = page.panel->parentWidget();
    QCOMPARE(wrap->objectName(), QString("WelcomeWrap"));
    // The panel sits in a wrapper of fixed width, which stays at 600 although the page is 1120
    // wide.
    QCOMPARE(wrap->width(), 600);
    QStringList texts;
    // Direct children only, so the labels inside the panel are not gathered. Each entry joins
    // object name and text, as in "Title:KOV 桌面 OCR", and one comparison checks both the style and
    // the wording.
    for (const QLabel* label : page.findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        texts << label->objectName() + ":" + label->text();
    }
    QVERIFY2(texts.contains(u8("Title:KOV 桌面 OCR")), qPrintable(texts.join(" | ")));
    QVERIFY2(texts.contains(u8("Muted:图片与 PDF 文字识别 · 全部在本机完成，不上传任何内容")),
             qPrintable(texts.join(" | ")));
    // The test build has no model server: the page says what a pack is and
    // that importing is the way to one.
    QVERIFY2(texts.contains(u8("Hint:识别要用一个模型包：一组文字检测、方向判断和文字识别的模型文件（.onnx），装在本机，"
                               "识别时不联网。\n这个版本不带模型服务器：点「本地导入」，选中放着这些模型文件的文件夹。")),
             qPrintable(texts.join(" | ")));
    view_support::save_shot(page.grab().toImage(), "welcome_page");
}

void ModelPanelTest::dialogFreedOnlyWhenIdle() {
    const auto hub = start_hub(10);
    QVERIFY2(hub->error().isEmpty(), qPrintable(hub->error()));
    QWidget window;
    window.resize(1120, 700);

    // Closed while idle: freed.
    QPointer<ui::ModelDialog> idle = new ui::ModelDialog(&window);
    QCOMPARE(idle->windowTitle(), u8("模型管理"));
    QCOMPARE(idle->size(), QSize(620, 430));
    // open() returns at once, unlike exec(), so the test itself can press the close button.
    idle->open();
    QTest::mouseClick(idle->btn_close, Qt::LeftButton);
    // The QPointer turns null when the dialog is destroyed, which needs the event loop and is
    // therefore waited for.
    QTRY_VERIFY(idle.isNull());

    // Closed while downloading: hidden until the download ends, which still
    // puts its pack to use.
    QPointer<ui::ModelDialog> dialog = new ui::ModelDialog(&window);
    point_at_hub(*dialog->panel);
    // The spies are locals of the test and keep their records after the panel is gone; the checks
    // at the end read them when dialog and panel no longer exist.
    QSignalSpy changed(dialog->panel, &ui::ModelPanel::packChanged);
    QSignalSpy finished(dialog->panel, &ui::ModelPanel::downloadFinished);
    dialog->open();
    dialog->panel->start_download(V4);
    QTRY_VERIFY_WITH_TIMEOUT(dialog->panel->bar->value() > 0, DOWNLOAD_TIMEOUT_MS);
    view_support::save_shot(dialog->grab().toImage(), "model_dialog_downloading");
    QVERIFY(dialog->panel->busy());
    QTest::mouseClick(dialog->btn_close, Qt::LeftButton);
    // Leaves time for a deferred deletion to happen, if closing had asked for one. The dialog must
    // still exist, hidden, and must not have announced the pack yet.
    QTest::qWait(100);
    QVERIFY(!dialog.isNull());
    QVERIFY(!dialog->isVisible());
    QVERIFY(changed.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), DOWNLOAD_TIMEOUT_MS);
    // The announcement was made before the dialog was freed: the download ended, the pack was put
    // to use, and only then did the dialog go.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toString(), QString(V4));
    QCOMPARE(stored_active_pack(), QString(V4));
}

// Creates the QApplication that the widgets need and runs the test slots in the order of their
// declaration.
QTEST_MAIN(ModelPanelTest)
#include "model_panel_test.moc"
