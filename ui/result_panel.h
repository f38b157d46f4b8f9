// The workbench's result side: the recognised text in an editable plain-text
// editor with one statistics line under it, the layout selector with the merge-paragraphs
// switch and the copy and export buttons (whose work the main window does). Copy and export are
// enabled only while the editor holds text (export also while a document can
// be exported as a whole); the user's edits are never re-rendered away
// without asking.
#pragma once

#include <optional>

#include <QWidget>

#include "engine/ocr_output.h"
#include "glyphrun/layout_text.h"

class QCheckBox;
class QComboBox;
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

    // Statistics line for an output (or "—" for none), every figure with
    // its label: "3 行 · 6 字 · 置信度 0.80 · 用时 123 ms".
    static QString stat_text(const std::optional<engine::OcrOutput>& output);
    // Puts `text` into the statistics line. Where it is too long for its
    // room, whole items (" · " between them) are left off from the end and
    // "…" stands for them; the full line is then the tooltip.
    void show_stat(const QString& text);

    // The layout the text is shown in. 合并段落 is the paragraph switch of
    // the column-reading modes: ticking it chooses 自动分栏（按段落）,
    // clearing it 自动分栏（保留换行）; it is ticked exactly while that
    // first mode is chosen.
    glyphrun::LayoutMode layout_mode() const;
    // Chooses a mode as the user would (asking before edits are lost), without
    // layoutModeChanged.
    void set_layout_mode(glyphrun::LayoutMode mode);

    QLabel* stat;
    QComboBox* layout;
    QCheckBox* merge;
    QPushButton* btn_copy;
    QPushButton* btn_export;
    QTextEdit* edit;

signals:
    void copyRequested();
    void exportRequested();
    // The user chose another layout mode (its key, for the settings).
    void layoutModeChanged(const QString& key);
    // The editor's text was replaced by the output's rendering in
    // layout_mode(), or the output went.
    void textShown();

protected:
    // Ctrl+C in the editor with nothing selected copies the whole result, as
    // the copy button does.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _retext();
    // The merge switch was toggled or another mode chosen: re-render, after
    // asking when that would drop the user's edits.
    void _on_merge_toggled(bool on);
    void _on_layout_chosen(int index);
    // Shows the text in `mode`; false when the user kept edits instead (the
    // question box has `title`).
    bool _relayout(glyphrun::LayoutMode mode, const QString& title);
    void _show_mode(glyphrun::LayoutMode mode);
    void _update_actions();
    void _fit_stat();

    std::optional<engine::OcrOutput> _output;
    glyphrun::LayoutMode _shown = glyphrun::DEFAULT_LAYOUT;  // the mode the editor's text is in
    bool _export_without_text = false;
    QString _stat_full;
};

}  // namespace ui
