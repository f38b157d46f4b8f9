// The workbench's result side: the recognised text in an editable plain-text
// editor, one statistics line, the merge-paragraphs switch and the copy and
// export buttons (whose work the main window does). Copy and export are
// enabled only while the editor holds text (export also while a document can
// be exported as a whole); the user's edits are never re-rendered away
// without asking.
#pragma once

#include <optional>

#include <QWidget>

#include "engine/ocr_output.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTextEdit;

namespace ui {

class ResultPanel : public QWidget {
    Q_OBJECT

public:
    explicit ResultPanel(QWidget* parent = nullptr);

    // Shows `output` (replacing the editor's text) and its statistics line;
    // absent resets the statistics to "—" and leaves the editor alone.
    void set_output(const std::optional<engine::OcrOutput>& output);
    const std::optional<engine::OcrOutput>& output() const { return _output; }
    // Forgets the output and empties the editor: a new source is on its way
    // and nothing of the old one may be copied or exported beside it.
    void clear();
    // Whether the editor's text differs from the stored output's rendering.
    bool edited() const;
    // Export stays enabled with an empty editor (a document whose pages the
    // export recognises itself).
    void set_export_without_text(bool on);

    // Statistics line for an output (or "—" for none).
    static QString stat_text(const std::optional<engine::OcrOutput>& output);

    QLabel* stat;
    QCheckBox* merge;
    QPushButton* btn_copy;
    QPushButton* btn_export;
    QTextEdit* edit;

signals:
    void copyRequested();
    void exportRequested();

protected:
    // Ctrl+C in the editor with nothing selected copies the whole result, as
    // the copy button does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _retext();
    // The merge switch was toggled: re-render, after asking when that would
    // drop the user's edits.
    void _on_merge_toggled(bool on);
    void _update_actions();

    std::optional<engine::OcrOutput> _output;
    bool _export_without_text = false;
};

}  // namespace ui
