// Signal object through which a model download thread reports to its panel.
// It is created on, and lives on, the GUI thread; the download thread only
// emits, so every report is queued and delivered on the GUI thread in the
// order it was emitted.
#pragma once

#include <QObject>
#include <QString>

namespace ui {

class DownloadBridge : public QObject {
    Q_OBJECT

public:
    explicit DownloadBridge(QObject* parent = nullptr);

signals:
    // Bytes of the whole pack handled so far, the pack's total, and the name
    // of the file being fetched.
    void progress(qint64 done, qint64 total, const QString& name);
    // A line for the panel's status label.
    void status(const QString& text);
    // The download of `pack_id` ended; `ok` is whether the pack is now ready.
    void finished(const QString& pack_id, bool ok);
};

}  // namespace ui
