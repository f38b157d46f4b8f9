// One pack of the catalogue in the model panel: its title, description and
// size line, and the import, use and download buttons.
#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace ui {

class PackRow : public QWidget {
    Q_OBJECT

public:
    explicit PackRow(const QString& pack_id, QWidget* parent = nullptr);

    // Re-reads the pack from disk. `active_id` is the pack in use (empty when
    // no pack is ready); while `busy` no download, import or use can start.
    void refresh(const QString& active_id, bool busy);

    const QString& pack_id() const { return _pack_id; }

    QLabel* title = nullptr;
    QLabel* description = nullptr;
    // The size line ("已下载 · 15.4 MB" and so on). Not called `size`, which
    // would hide QWidget::size().
    QLabel* size_line = nullptr;
    QToolButton* btn_import = nullptr;
    QPushButton* btn_use = nullptr;
    QPushButton* btn_dl = nullptr;

signals:
    void downloadRequested(const QString& pack_id);
    void useRequested(const QString& pack_id);
    void importRequested(const QString& pack_id);

private:
    QString _pack_id;
};

}  // namespace ui
