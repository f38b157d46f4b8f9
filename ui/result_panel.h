// The workbench's result side: the recognised text in an editable plain-text
// editor, one statistics line, the merge-paragraphs switch and the copy and
// export buttons (whose work the main window does).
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

private:
    void _retext();

    std::optional<engine::OcrOutput> _output;
};

}  // namespace ui
