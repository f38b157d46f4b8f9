#include "model_panel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>


#include "models/catalogue.h"
#include "models/download.h"
#include "models/settings.h"
#include "platform/background_threads.h"
#include "platform/platform.h"
#include "download_bridge.h"
#include "pack_row.h"
#include "style.h"

namespace ui {

namespace {

const char* const CANCEL = "取消下载";
const char* const DOWNLOADING = "正在下载 %1…";
const char* const DOWNLOAD_DONE = "下载完成。";
const char* const DOWNLOAD_INCOMPLETE = "下载未完成。";
const char* const DOWNLOAD_CANCELLED = "已取消下载。";
const char* const CANCELLING = "正在取消…";
const char* const PROGRESS = "%1 · %2% · %3 / %4";
const char* const ALREADY_DOWNLOADING = "%1 正在另一处下载，请等它完成。";
const char* const NO_HUB =
    "这个版本没有配置模型服务器，不能下载；请点「本地导入」，选中放着模型文件的文件夹。";
const char* const IMPORT_TITLE = "选择放着 %1 模型文件的文件夹";
const char* const IMPORT_MISSING = "文件夹 %1 里找不到这些模型（或有不止一个可能的文件）：\n%2";
const char* const IMPORT_MISSING_ITEM = "%1 — %2";
const char* const IMPORT_DONE = "已导入 %1。";
const char* const NAME_SEPARATOR = "、";
const char* const IMPORT_FAILED = "导入失败";
const char* const IMPORT_DIGEST_NOTE = "%1 与官方校验值不一致，已按本地文件导入。";
const char* const THREAD_NAME = "kov-model-download";

QString tr8(const char* text) { return QString::fromUtf8(text); }
QString qstr(const std::string& text) { return QString::fromStdString(text); }
QString size_text(qint64 bytes) { return qstr(models::format_size(bytes)); }

// Pack folders with a download running, across every panel of the process, so
// that two panels never write into one pack folder at once. Claimed on the GUI
// thread, released by the download thread once it no longer writes. Never
// freed: a detached download thread may still release its id while the
// process exits.
struct ActiveDownloads {
    std::mutex mutex;
    std::set<std::string> ids;
};

ActiveDownloads& active_downloads() {
    static auto* const downloads = new ActiveDownloads;
    return *downloads;
}

bool claim_pack(const std::string& id) {
    ActiveDownloads& downloads = active_downloads();
    const std::lock_guard lock(downloads.mutex);
    return downloads.ids.insert(id).second;
}

void release_pack(const std::string& id) {
    ActiveDownloads& downloads = active_downloads();
    const std::lock_guard lock(downloads.mutex);
    downloads.ids.erase(id);
}

bool pack_downloading(const std::string& id) {
    ActiveDownloads& downloads = active_downloads();
    const std::lock_guard lock(downloads.mutex);
    return downloads.ids.count(id) != 0;
}


}  // namespace

ModelPanel::ModelPanel(QWidget* parent)
    : QWidget(parent),
      _sig(new DownloadBridge, [](DownloadBridge* bridge) { bridge->deleteLater(); }),
      _cancel(std::make_shared<std::atomic<bool>>(false)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    for (const std::string& id : models::PACKS.ids()) {
        auto* card = new QWidget(this);
        card->setObjectName(OBJ_CARD);
        auto* card_layout = new QHBoxLayout(card);
        card_layout->setContentsMargins(0, 0, 0, 0);
        auto* pack_row = new PackRow(qstr(id), card);
        card_layout->addWidget(pack_row);
        layout->addWidget(card);
        _rows.append(pack_row);
        connect(pack_row, &PackRow::downloadRequested, this, &ModelPanel::start_download);
        connect(pack_row, &PackRow::useRequested, this, &ModelPanel::use_pack);
        connect(pack_row, &PackRow::importRequested, this, &ModelPanel::import_local);
    }

    bar = new QProgressBar(this);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->hide();
    layout->addWidget(bar);

    status = new QLabel(this);
    status->setObjectName(OBJ_HINT);
    status->setWordWrap(true);
    layout->addWidget(status);

    btn_cancel = new QPushButton(tr8(CANCEL), this);
    btn_cancel->hide();
    layout->addWidget(btn_cancel, 0, Qt::AlignLeft);

    layout->addStretch(1);

    connect(_sig.get(), &DownloadBridge::progress, this, &ModelPanel::_on_progress);
    connect(_sig.get(), &DownloadBridge::status, status, &QLabel::setText);
    connect(_sig.get(), &DownloadBridge::finished, this, &ModelPanel::_on_finished);
    connect(btn_cancel, &QPushButton::clicked, this, &ModelPanel::cancel_download);

    refresh();
}

ModelPanel::~ModelPanel() {
    // Nobody is left to report to: let a running download stop at its next read.
    _cancel->store(true);
}

PackRow* ModelPanel::row(const QString& pack_id) const {
    const auto it = std::find_if(_rows.begin(), _rows.end(),
                                 [&](const PackRow* r) { return r->pack_id() == pack_id; });
    return it == _rows.end() ? nullptr : *it;
}

void ModelPanel::refresh() {
    const std::optional<std::string> active = models::active_pack_id();
    const QString active_id = active ? qstr(*active) : QString();
    const bool can_download = models::hub_configured(_options.base_url);
    for (PackRow* pack_row : _rows) pack_row->refresh(active_id, _busy, can_download);
}

void ModelPanel::set_download_source(models::DownloadOptions options,
                                     std::vector<models::ModelPack> packs) {
    _options = std::move(options);
    _packs = std::move(packs);
    refresh();
}

void ModelPanel::start_download(const QString& pack_id) {
    if (_busy) return;
    const std::string id = pack_id.toStdString();
    const QString title = qstr(models::PACKS.at(id).title);
    // Without a real hub the download could only fail, blaming the network.
    if (!models::hub_configured(_options.base_url)) {
        status->setText(tr8(NO_HUB));
        return;
    }
    if (!claim_pack(id)) {
        status->setText(tr8(ALREADY_DOWNLOADING).arg(title));
        return;
    }

    _busy = true;
    // A fresh flag per download: a cancel of an earlier download can never
    // reach this one.
    _cancel = std::make_shared<std::atomic<bool>>(false);
    bar->setValue(0);
    bar->show();
    btn_cancel->show();
    emit _sig->status(tr8(DOWNLOADING).arg(title));
    refresh();

    const auto own = std::find_if(_packs.begin(), _packs.end(),
                                  [&](const models::ModelPack& p) { return p.id == id; });
    models::ModelPack pack = own != _packs.end() ? *own : models::PACKS.at(id);
    // The thread holds the bridge and the flag, never the panel, so it stays
    // safe when the panel is gone before the download ends.
    // The count keeps the process from running its static destructors (the TLS
    // library among them) under a download that is still going at exit.
    auto body = [bridge = _sig, cancel = _cancel, id, pack = std::move(pack), options = _options,
                 count = kov::BackgroundThreadCount()]() mutable {
        kov::name_this_thread(THREAD_NAME);
        bool ok = false;
        try {
            models::download_pack(
                pack,
                [&bridge](std::int64_t done, std::int64_t total, const std::string& name) {
                    emit bridge->progress(done, total, qstr(name));
                },
                [&cancel] { return cancel->load(); }, std::nullopt, options);
            ok = models::inspect_pack(id).ready;
            emit bridge->status(tr8(ok ? DOWNLOAD_DONE : DOWNLOAD_INCOMPLETE));
        } catch (const models::DownloadCancelled&) {
            emit bridge->status(tr8(DOWNLOAD_CANCELLED));
        } catch (const std::exception& error) {
            emit bridge->status(QString::fromUtf8(error.what()));
        } catch (...) {
            // Anything else would end the process from this thread.
            emit bridge->status(tr8(DOWNLOAD_INCOMPLETE));
        }
        release_pack(id);
        emit bridge->finished(qstr(id), ok);
        bridge.reset();
        cancel.reset();
        count.release();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (...) {
        // No thread: undo the start so the panel stays usable.
        release_pack(id);
        _busy = false;
        bar->hide();
        btn_cancel->hide();
        refresh();
        throw;
    }
}

void ModelPanel::cancel_download() {
    if (!_busy) return;
    _cancel->store(true);
    status->setText(tr8(CANCELLING));
}

void ModelPanel::_on_progress(qint64 done, qint64 total, const QString& name) {
    const int pct = static_cast<int>(static_cast<double>(done) * 100.0 /
                                     static_cast<double>(std::max<qint64>(total, 1)));
    bar->setValue(pct);
    status->setText(
        tr8(PROGRESS).arg(name, QString::number(pct), size_text(done), size_text(total)));
}

void ModelPanel::_on_finished(const QString& pack_id, bool ok) {
    _busy = false;
    bar->hide();
    btn_cancel->hide();
    // Rows first, so that a failing settings write below cannot leave them
    // disabled as if the download were still running.
    refresh();
    try {
        if (ok) use_pack(pack_id);
    } catch (...) {
        emit downloadFinished(pack_id, false);
        throw;
    }
    emit downloadFinished(pack_id, ok);
}

void ModelPanel::use_pack(const QString& pack_id) {
    models::save_settings({{"active_pack", pack_id.toStdString()}});
    refresh();
    emit packChanged(pack_id);
}

void ModelPanel::import_local(const QString& pack_id) {
    if (_busy) return;
    const std::string id = pack_id.toStdString();
    const models::ModelPack& pack = models::PACKS.at(id);
    if (pack_downloading(id)) {
        status->setText(tr8(ALREADY_DOWNLOADING).arg(qstr(pack.title)));
        return;
    }

    const QString home = QString::fromStdString(kov::path_to_utf8(kov::home_dir()));
    const QString folder = QFileDialog::getExistingDirectory(this, tr8(IMPORT_TITLE).arg(qstr(pack.title)), home);
    if (folder.isEmpty()) return;
    import_folder(pack_id, folder);
}

std::vector<std::filesystem::path> ModelPanel::_folder_files(const QString& pack_id, const QString& folder,
                                                             QStringList& missing) {
    const models::ModelPack& pack = models::PACKS.at(pack_id.toStdString());
    const std::filesystem::path root = kov::path_from_utf8(folder.toStdString());
    std::vector<std::filesystem::path> onnx;
    std::error_code error;
    for (std::filesystem::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        const std::string name = kov::path_to_utf8(it->path().filename());
        if (it->is_regular_file(kind_error) && QString::fromStdString(name).endsWith(QStringLiteral(".onnx"), Qt::CaseInsensitive)) {
            onnx.push_back(it->path());
        }
    }
    std::vector<std::filesystem::path> found;
    for (const models::ModelFile& file : pack.files) {
        // The catalogue name first; else the one model file whose name has
        // the kind as a word of its own ("ch_PP-OCRv4_det_infer.onnx").
        const std::filesystem::path exact = root / kov::path_from_utf8(file.name);
        std::error_code exact_error;
        if (std::filesystem::is_regular_file(exact, exact_error)) {
            found.push_back(exact);
            continue;
        }
        std::vector<std::filesystem::path> by_kind;
        for (const std::filesystem::path& path : onnx) {
            const QString stem = QString::fromStdString(kov::path_to_utf8(path.stem())).toLower();
            if (stem.split(QRegularExpression(QStringLiteral("[^a-z0-9]+"))).contains(qstr(file.kind))) {
                by_kind.push_back(path);
            }
        }
        if (by_kind.size() == 1) {
            found.push_back(by_kind.front());
        } else {
            missing << tr8(IMPORT_MISSING_ITEM).arg(qstr(file.kind), qstr(file.name));
        }
    }
    return found;
}

bool ModelPanel::import_folder(const QString& pack_id, const QString& folder) {
    const std::string id = pack_id.toStdString();
    if (_busy) return false;
    if (pack_downloading(id)) {
        status->setText(tr8(ALREADY_DOWNLOADING).arg(qstr(models::PACKS.at(id).title)));
        return false;
    }
    QStringList missing;
    const std::vector<std::filesystem::path> files = _folder_files(pack_id, folder, missing);
    // All or nothing: a folder that lacks a model leaves the pack as it was.
    if (!missing.isEmpty()) {
        QMessageBox::warning(this, tr8(IMPORT_FAILED),
                             tr8(IMPORT_MISSING).arg(folder, missing.join(QLatin1Char('\n'))));
        return false;
    }
    const models::ModelPack& pack = models::PACKS.at(id);
    const bool none_ready = !models::active_pack_id().has_value();
    QStringList differing;
    for (std::size_t i = 0; i < pack.files.size(); ++i) {
        const models::ModelFile& file = pack.files[i];
        std::filesystem::path installed;
        try {
            installed = models::import_local_file(id, file.kind, files[i]);
        } catch (const std::exception& error) {
            refresh();
            QMessageBox::warning(this, tr8(IMPORT_FAILED), QString::fromUtf8(error.what()));
            return false;
        }
        if (models::sha256_file(installed) != file.sha256) differing << qstr(file.name);
    }
    status->setText(differing.isEmpty() ? tr8(IMPORT_DONE).arg(qstr(pack.title))
                                        : tr8(IMPORT_DIGEST_NOTE).arg(differing.join(tr8(NAME_SEPARATOR))));
    refresh();
    // As with a single file: the first ready pack must reach the window.
    if (none_ready && models::active_pack_id() == id) emit packChanged(pack_id);
    return models::inspect_pack(id).ready;
}

bool ModelPanel::import_file(const QString& pack_id, const QString& kind, const QString& path) {
    const std::string id = pack_id.toStdString();
    // The dialogs above run a nested event loop, so a download of this pack
    // may have started in another panel meanwhile.
    if (_busy) return false;
    if (pack_downloading(id)) {
        status->setText(tr8(ALREADY_DOWNLOADING).arg(qstr(models::PACKS.at(id).title)));
        return false;
    }
    const bool none_ready = !models::active_pack_id().has_value();
    std::filesystem::path installed;
    try {
        installed = models::import_local_file(id, kind.toStdString(),
                                              kov::path_from_utf8(path.toStdString()));
    } catch (const std::exception& error) {
        QMessageBox::warning(this, tr8(IMPORT_FAILED), QString::fromUtf8(error.what()));
        return false;
    }
    const models::ModelFile* file = models::PACKS.at(id).file(kind.toStdString());
    if (file != nullptr && models::sha256_file(installed) != file->sha256) {
        status->setText(tr8(IMPORT_DIGEST_NOTE).arg(qstr(file->name)));
    }
    refresh();
    // The first ready pack is in use by fallback, and its row says so; the
    // window must hear of it too, or it would stay on the welcome page with
    // nothing to press. The stored choice is left alone.
    if (none_ready && models::active_pack_id() == id) emit packChanged(pack_id);
    return true;
}

bool ModelPanel::event(QEvent* event) {
    // Another panel (the model dialog) may have changed the pack folders
    // while this window was inactive.
    if (event->type() == QEvent::WindowActivate) refresh();
    return QWidget::event(event);
}

}  // namespace ui
