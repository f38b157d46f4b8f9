// Runs the batch list through the window's recognition session, one job per
// page: an image is one recognition job, a PDF one single-page job per page
// to read. Only one job is in flight at a time, so a pause takes effect after
// the current page; the page after it is named to the worker, which decodes
// or renders and detects it meanwhile (read_ahead). The session passes on the reports of its current job
// only, and the runner acts only on those of the jobs it owns; a cancelled
// page's late reports reach nobody.
//
// The workbench shares the session: when it submits a job of its own while a
// page is in flight, the session abandons the page. The runner then pauses,
// keeping the pages read so far, and reads that page again on resume.
#pragma once

#include <cstdint>
#include <optional>

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <opencv2/core/mat.hpp>

#include "engine/ocr_output.h"
#include "engine/ocr_worker.h"

namespace ui {

class BatchModel;
class RecognitionSession;

struct BatchProgress {
    int items_done = 0;  // finished or failed, over the whole list
    int items_total = 0; // every item that is not skipped
    int pages_done = 0;
    int pages_total = 0;
    std::int64_t elapsed_ms = 0;                  // of this run, pauses left out
    std::optional<std::int64_t> remaining_ms;     // once a page of this run has ended
    int percent() const;
};

class BatchRunner : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, running, pausing, paused };

    BatchRunner(BatchModel& model, RecognitionSession& session, QObject* parent = nullptr);

    // Runs every waiting item, in list order; items added meanwhile join the
    // run. False when there is nothing waiting or a run is going on.
    bool start();
    // Stops after the page that is being read.
    void pause();
    void resume();
    // Asks the worker to drop the page in flight; its item goes back to
    // waiting (pages read so far dropped), the others keep their state.
    void cancel();

    Phase phase() const { return _phase; }
    // A run is going on or paused: the engine belongs to the batch.
    bool active() const { return _phase != Phase::idle; }
    BatchProgress progress() const;
    // The row being read, -1 when none.
    int current_row() const { return _row; }
    // The stage of the page in flight, as the worker reports it.
    const QString& stage() const { return _stage; }
    engine::JobId current_job() const { return _job; }

signals:
    // Phase, progress or stage have changed.
    void changed();
    // A run has ended with the last waiting item (not by a cancel).
    void finished();
    // The workbench took the engine over: the run is paused.
    void interrupted();

private:
    void _next();
    void _submit_page();
    void _name_next_page();
    bool _reports_to_me() const;
    void _to_paused();
    void _on_done(const engine::OcrOutput& output, const cv::Mat& bgr);
    void _on_failed(const QString& message);
    void _on_progress(int done, int total, const QString& label);
    void _on_recognising(bool recognising);
    std::int64_t _run_elapsed() const;

    BatchModel& _model;
    RecognitionSession& _session;
    Phase _phase = Phase::idle;
    int _row = -1;
    engine::JobId _job = 0;
    QString _stage;
    int _stage_pct = 0;

    QElapsedTimer _clock;           // runs while the phase is running or pausing
    std::int64_t _elapsed_before = 0;  // of earlier stretches of this run
    int _run_pages = 0;             // pages this run has ended (read or failed)
    QElapsedTimer _page_clock;
};

}  // namespace ui
