// The application's one top-level window: the header with its actions, the
// page stack (welcome page or workbench), the status bar, the window state
// that decides which controls are enabled, and the recognition flow.
//
// What the workbench holds (the source, its pages, the result) is its
// WorkbenchDocument; the worker, its Bridge and the telling apart of current
// and late reports belong to the RecognitionSession the window owns; the
// header is a WindowHeader, its keys are WindowShortcuts; the PDF row is a
// PdfNavigator; copy and export are WindowExports; sorting dropped and
// pasted data is source intake's (source_intake.h). The window wires them
// together. Its PDF flow is in main_window_pdf.cpp, paste and drops in
// main_window_intake.cpp, its model packs in main_window_packs.cpp.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <opencv2/core/mat.hpp>

#include "engine/ocr_output.h"
#include "engine/ocr_worker.h"
#include "ui/source_intake.h"
#include "ui/workbench_document.h"

class QCheckBox;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStackedWidget;

namespace ui {

class BatchPage;
class Bridge;
class DropOverlay;
class ElidedLabel;
class ModelPanel;
class PdfNavigator;
class PreviewView;
class RecognitionSession;
class ResultPanel;
class WelcomePage;
class WindowExports;
class WindowShortcuts;

enum class WindowState { empty, loaded, running, done };

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Starts the worker, builds the widgets and, when a pack is ready, asks
    // the worker to load the active pack.
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The "打开图片" dialog (Ctrl+O): a chosen PDF goes to load_pdf, any other
    // file to load_source.
    void open_image();
    // The one way an image gets into the window: previews `source` (a file
    // path or PNG bytes) and shows `title` in the file label.
    void load_source(const engine::ImageSource& source, const QString& title);
    // The header's run button: starts a recognition, or cancels the running one.
    void on_run_button();
    void start_recognition();
    // The header's "批量" switch: the batch page instead of the workbench.
    void show_batch(bool on);
    // The "模型管理" dialog of the header's model button.
    void open_model_dialog();

    // PDF documents: the "打开 PDF" dialog; opening a document (its first
    // page is previewed); the range button (recognise the chosen pages, or
    // cancel the range that runs).
    void open_pdf();
    void load_pdf(const std::filesystem::path& path);
    void recognize_range();
    void on_all_button();
    // Whether a document opened with load_pdf is still being opened.
    bool pdf_opening() const { return _opening != 0; }
    // The source just opened, pasted or dropped is recognised once it is
    // read, when the auto-run switch is on (the switch's setting). Pages
    // turned later only preview.
    void recognize_when_read();

    // The paste button: a file from the clipboard, else its image, else its
    // text into the result editor.
    void paste_clipboard();
    // Opens the first PDF of the list, else its first supported image;
    // false when nothing was opened.
    bool _open_first(const std::vector<std::filesystem::path>& paths);

    // What clipboard or drop data holds (source intake's drop_targets).
    using DropTargets = ui::DropTargets;
    static DropTargets _drop_targets(const QMimeData* data) { return drop_targets(data); }
    bool _can_drop(const QMimeData* data) const;

    // The result panel's copy and export buttons (WindowExports).
    void copy_result();
    void export_result();
    std::filesystem::path export_to(const std::filesystem::path& chosen, const QString& filter);
    WindowExports* exports() const { return _exports; }

    WindowState state() const { return _state; }
    const WorkbenchDocument& document() const { return _doc; }
    const std::optional<RunTarget>& target() const { return _doc.target(); }
    const std::optional<engine::OcrOutput>& current_output() const { return _doc.output(); }
    // The job whose reports the window waits for; 0 when none.
    engine::JobId current_job() const;
    Bridge* bridge() const;
    engine::OcrWorker& worker() const;
    RecognitionSession* session() const { return _session; }

    // Header.
    QPushButton* btn_open = nullptr;
    QPushButton* btn_pdf = nullptr;
    QPushButton* btn_paste = nullptr;
    QPushButton* btn_run = nullptr;
    QPushButton* btn_batch = nullptr;
    QPushButton* btn_overlay = nullptr;
    QPushButton* btn_model = nullptr;
    WindowShortcuts* shortcuts = nullptr;
    // Pages.
    QStackedWidget* stack = nullptr;
    DropOverlay* drop_overlay = nullptr;
    WelcomePage* welcome = nullptr;
    QWidget* workbench = nullptr;
    BatchPage* batch = nullptr;
    // Workbench navigation row: the file label and the PDF row, whose
    // controls the pointers below name.
    ElidedLabel* lbl_file = nullptr;
    PdfNavigator* pdf_nav = nullptr;
    QPushButton* btn_prev = nullptr;
    QSpinBox* page_spin = nullptr;
    QPushButton* btn_next = nullptr;
    QLabel* lbl_pages = nullptr;
    QLabel* lbl_range = nullptr;
    QSpinBox* range_from = nullptr;
    QLabel* lbl_range_to = nullptr;
    QSpinBox* range_to = nullptr;
    QPushButton* btn_all = nullptr;
    std::vector<QWidget*> _nav_widgets;
    // Workbench body.
    QSplitter* split = nullptr;
    PreviewView* preview = nullptr;
    ResultPanel* result = nullptr;
    // Status bar.
    QLabel* model_chip = nullptr;
    QCheckBox* auto_run = nullptr;
    QProgressBar* progress = nullptr;
    QLabel* hint = nullptr;
    ElidedLabel* batch_status = nullptr;
    QProgressBar* batch_progress = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    enum class Awaiting { none, preview, run };

    // Stores the state and applies the enabling rules.
    void _set_state(WindowState state);
    void _set_pdf_nav(bool visible);
    // Which status bar items show for the page on display.
    void _show_status_items();
    void _reset_range_button();
    void _show_preview(const cv::Mat& bgr);
    // `overlay` names the lines that belong to the image on display (those
    // of the last page after a page range); all of the output's by default.
    void _present(const engine::OcrOutput& output, const cv::Mat& bgr,
                  const std::vector<engine::TextLine>* overlay = nullptr);

    void _build_ui();
    // The first size and place: the usual size where the screen's available
    // area allows it, else that area less room for the frame.
    void _fit_first_size();
    void _bind_shortcuts();
    void _attach_batch();
    QWidget* _header();
    QWidget* _workbench();

    void _boot_model();
    void _show_workbench(bool show);
    void _switch_pack(const QString& pack_id);
    void _submit_load(const std::string& pack_id);
    void _on_load_failed(const QString& pack_id, const QString& message);
    void _toggle_overlay(bool on);

    void _on_pdf_opened(quint64 job, int count);
    void _on_pdf_failed(quint64 job, const QString& message);
    // Asks for the password of the document being opened and opens it again
    // with it; a cancel leaves the source on display.
    void _on_pdf_locked(quint64 job, bool wrong_password);
    // Forgets the opening that runs (its answer is then ignored).
    void _end_opening();
    void _show_page(int index);
    void _on_page_changed(int value);
    void _on_range_result(const engine::OcrOutput& output, const cv::Mat& bgr);
    // Sets the range to every page and recognises it (the whole-document
    // searchable PDF); whether the range started.
    bool _recognize_all_pages();
    // The outlines of the image on display, when the overlay switch is on.
    void _show_boxes();
    // Ends the collection of a page range (its pages stay presented).
    void _end_range();
    // Cancels the recognition that runs (one image, one page or a range):
    // state loaded, hint "已取消识别。".
    void _cancel_run();
    // Asks the worker to stop the job the window waits for, whose later
    // reports then belong to nothing.
    void _abandon_job();
    // Whether the session's current job is the window's own.
    bool _owns_job() const;

    // Handlers of the session's signals.
    void _on_model_ready(const QString& pack_id);
    void _on_failure(const QString& message);
    void _on_image(const cv::Mat& bgr);
    void _on_progress(int done, int total, const QString& label);
    void _on_result(const engine::OcrOutput& output, const cv::Mat& bgr);

    WindowState _state = WindowState::empty;
    WorkbenchDocument _doc;
    Awaiting _awaiting = Awaiting::none;
    QString _load_note;
    // The running batch's line for the status bar; empty while none runs.
    QString _batch_line;
    cv::Mat _preview_ref;
    // The pack the engine has in use (its last ready load; empty before),
    // and the one last asked for.
    QString _pack_in_use;
    QString _wanted_pack;
    // The panel of the open model dialog, if any.
    QPointer<ModelPanel> _dialog_panel;

    // The document being opened (0: none), its path and the password it is
    // tried with, the hint to put back
    // when it fails, and whether its opening put the scan on the preview.
    engine::JobId _opening = 0;
    std::filesystem::path _opening_path;
    std::string _opening_password;
    QString _hint_before_open;
    bool _open_scan = false;
    // The source being read is recognised as soon as it is there.
    bool _run_when_read = false;
    // The folder of the last file opened with a dialog.
    QString _open_dir;

    WindowExports* _exports = nullptr;
    RecognitionSession* _session = nullptr;
};

}  // namespace ui
