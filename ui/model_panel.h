// The model panel: every pack of the catalogue with its state on disk, the
// download of a pack (progress, cancel), the import of single model files and
// putting a ready pack to use. Shown on the welcome page and in the model
// dialog; the main window connects `packChanged` to its pack switch.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "models/catalogue.h"
#include "models/download.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ui {

class DownloadBridge;
class PackRow;

class ModelPanel : public QWidget {
    Q_OBJECT

public:
    explicit ModelPanel(QWidget* parent = nullptr);
    ~ModelPanel() override;

    // Re-reads every pack from disk and updates the rows.
    void refresh();

    // Starts downloading a pack on the "kov-model-download" thread. Ignored
    // while this panel is busy; refused with a status line while another
    // panel downloads the same pack.
    void start_download(const QString& pack_id);
    // Asks the running download to stop at its next read.
    void cancel_download();
    // Remembers the pack in the settings, refreshes, emits `packChanged`.
    void use_pack(const QString& pack_id);
    // Asks for a folder, then imports the pack from it with `import_folder`.
    void import_local(const QString& pack_id);
    // Imports every model file of the pack from the folder in one step: a
    // file under its catalogue name, else the one ".onnx" file whose name
    // has the kind as a word ("..._det_infer.onnx"). A folder that lacks one
    // imports nothing ("导入失败"). Each file is then judged as after
    // `import_file`: the pack counts as ready by the sizes, and files whose
    // digest differs from the catalogue's are named in the status line.
    // True when the pack is ready afterwards.
    bool import_folder(const QString& pack_id, const QString& folder);
    // Copies `path` into the user pack folder as the pack's file of `kind`,
    // notes a digest that differs from the catalogue's and refreshes; a
    // failure is shown in the warning box "导入失败". True when installed.
    // The setting is not written; but when no pack was ready before and the
    // import made this one ready, `packChanged` announces it.
    bool import_file(const QString& pack_id, const QString& kind, const QString& path);

    bool busy() const { return _busy; }

    // Where downloads come from: the hub's transport settings and pack
    // records that replace the catalogue's for the digest checks. The
    // defaults are the program's own hub and catalogue; only tests change
    // them (a local hub serving files of their own).
    void set_download_source(models::DownloadOptions options,
                             std::vector<models::ModelPack> packs = {});

    // The rows in catalogue order, and one row by pack id (null if unknown).
    const QList<PackRow*>& rows() const { return _rows; }
    PackRow* row(const QString& pack_id) const;

    QProgressBar* bar = nullptr;
    QLabel* status = nullptr;
    QPushButton* btn_cancel = nullptr;

signals:
    void packChanged(const QString& pack_id);
    // Emitted after a download has ended and the panel is idle again
    // (after `packChanged` when the download put its pack to use).
    void downloadFinished(const QString& pack_id, bool ok);

protected:
    // Refreshes when the window is activated again.
    bool event(QEvent* event) override;

private:
    // The source of each of the pack's files, in catalogue order; the files
    // not found are added to `missing`.
    static std::vector<std::filesystem::path> _folder_files(const QString& pack_id, const QString& folder,
                                                            QStringList& missing);
    void _on_progress(qint64 done, qint64 total, const QString& name);
    void _on_finished(const QString& pack_id, bool ok);

    QList<PackRow*> _rows;
    // Shared with the download thread, which may outlive the panel (the
    // process does not wait for it); the bridge is released with
    // deleteLater so it always dies on the GUI thread.
    std::shared_ptr<DownloadBridge> _sig;
    std::shared_ptr<std::atomic<bool>> _cancel;
    bool _busy = false;
    models::DownloadOptions _options;
    std::vector<models::ModelPack> _packs;
};

}  // namespace ui
