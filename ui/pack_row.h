// One pack of the catalogue in the model panel: its title, description and
// size line, and the import, use and download buttons. The pack shipped in
// the program's own folder is labelled as such and offers no download; a
// build without a model server offers no download at all, and local import
// becomes the row's primary action.
#pragma once

#include <QString>
#include <QWidget>

#include "models/catalogue.h"

class QLabel;
class QPushButton;

namespace ui {

class PackRow : public QWidget {
    Q_OBJECT

public:
    explicit PackRow(const QString& pack_id, QWidget* parent = nullptr);

    // Re-reads the pack from disk. `active_id` is the pack in use (empty when
    // no pack is ready); while `busy` no download, import or use can start;
    // without `can_download` (no model server) the download button is hidden.
    void refresh(const QString& active_id, bool busy, bool can_download = true);
    // The folders the pack is looked for in; the program's defaults unless
    // a test points them elsewhere.
    void set_pack_folders(models::PackFolders folders) { _folders = std::move(folders); }

    const QString& pack_id() const { return _pack_id; }

    QLabel* title = nullptr;
    QLabel* description = nullptr;
    // The size line ("已下载 · 15.4 MB" and so on). Not called `size`, which
    // would hide QWidget::size().
    QLabel* size_line = nullptr;
    QPushButton* btn_import = nullptr;
    QPushButton* btn_use = nullptr;
    QPushButton* btn_dl = nullptr;

signals:
    void downloadRequested(const QString& pack_id);
    void useRequested(const QString& pack_id);
    void importRequested(const QString& pack_id);

private:
    QString _pack_id;
    models::PackFolders _folders = models::default_pack_folders();
};

}  // namespace ui
