// The window's side of the background worker: it owns the one OcrWorker and
// the Bridge that carries the worker's reports to the GUI thread, and it
// passes on only the reports that still matter.
//
// Every job that a view waits for becomes the session's current job; a new
// one abandons the previous (the worker is asked to stop it, and whatever it
// still reports is dropped). Pack loads are tracked apart, so a load that
// ends while a preview or run waits reaches its listeners too. After close()
// nothing is passed on any more.
//
// Exports are jobs of their own: each one is tracked by its number until it
// ends, whatever the current job does meanwhile, and reports through the
// export signals only.
//
// A view that submits a job names itself as its owner; the workbench and a
// batch page share one session, so they never run the engine at the same
// time, and each one acts only on the reports of the jobs it owns (owner()).
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include <opencv2/core/mat.hpp>

#include "engine/ocr_output.h"
#include "engine/ocr_worker.h"

namespace ui {

class Bridge;

// How long a closing window waits for a running export to stop.
inline constexpr std::chrono::milliseconds EXPORT_CLOSE_WAIT{3000};

class RecognitionSession : public QObject {
    Q_OBJECT

public:
    // Starts the worker.
    explicit RecognitionSession(QObject* parent = nullptr);
    // Cancels and shuts the worker down without waiting for it.
    ~RecognitionSession() override;

    // A pack load; tracked by its own number, never the current job.
    engine::JobId load_pack(const std::string& pack_id);
    // Opening a PDF document to count its pages, off the GUI thread (a large
    // or damaged document takes a while); tracked like a load, so the source
    // on display stays current until the document is there. `password`
    // unlocks a locked document.
    engine::JobId open_pdf(const std::filesystem::path& path, const std::string& password = {});
    // Jobs that become the current job, owned by `owner`.
    engine::JobId preview(const engine::ImageSource& source, const QObject* owner);
    engine::JobId preview_pdf(const std::filesystem::path& path, int page, const QObject* owner,
                              const std::string& password = {});
    engine::JobId recognize(const engine::ImageSource& source, const QObject* owner);
    engine::JobId recognize_pdf(const std::filesystem::path& path, const std::vector<int>& pages,
                                const QObject* owner, const std::string& password = {});

    // An export job running `work` on the worker; it never becomes the
    // current job.
    engine::JobId export_file(engine::ExportWork work);
    // Asks the worker to stop that export (nothing else); it still reports
    // its end (exportEnded, cancelled unless it had written its file already).
    void cancel_export(engine::JobId job);

    // Asks the worker to stop the current job, whose later reports then
    // belong to nothing. No current job afterwards.
    void abandon();
    // For a closing window: every job is asked to stop, the worker shut down,
    // and nothing is passed on from here on. While an export runs, waits a
    // moment (EXPORT_CLOSE_WAIT) for it to stop, so that it can remove what
    // it had begun to write.
    void close();
    bool closed() const { return _closed; }

    // The job whose reports are passed on; 0 when none.
    engine::JobId current_job() const { return _job; }
    // The owner of the current job; null when none.
    const QObject* owner() const { return _owner; }
    // Whether a recognition (image, page or page list) is the current job
    // and has not yet ended with its last result or a failure.
    bool recognising() const { return _recognising; }
    // Whether pack loads are still unanswered.
    bool loading() const { return !_load_jobs.empty(); }

    Bridge* bridge() const { return _bridge.get(); }
    engine::OcrWorker& worker() const { return *_worker; }

signals:
    // Of pack loads.
    void modelReady(const QString& pack_id);
    void loadFailed(const QString& pack_id, const QString& message);
    // A load that makes the pack's 8-bit models (the first time) tells how far it is.
    void loadProgress(int done, int total, const QString& label);
    // Of document openings.
    void pdfOpened(quint64 job, int count);
    void pdfFailed(quint64 job, const QString& message);
    // An opening met a locked document: no password was given, or
    // `wrong_password` when the given one did not unlock it.
    void pdfLocked(quint64 job, bool wrong_password);
    // Of the current job.
    void image(const cv::Mat& bgr);
    void result(const engine::OcrOutput& output, const cv::Mat& bgr);
    void progress(int done, int total, const QString& label);
    void failed(const QString& message);
    // recognising() changed.
    void recognisingChanged(bool recognising);
    // Of export jobs, each by its number.
    void exportProgress(quint64 job, int done, int total, const QString& label);
    // Ended without a failure: `cancelled` when nothing was written.
    void exportEnded(quint64 job, bool cancelled, const QString& note);
    void exportFailed(quint64 job, const QString& message);

private:
    engine::JobId _take(engine::JobId job, const QObject* owner, int results);
    void _set_recognising(bool recognising);

    void _on_ready(quint64 job, const QString& pack_id);
    void _on_image(quint64 job, const cv::Mat& bgr);
    void _on_done(quint64 job, const engine::OcrOutput& output, const cv::Mat& bgr);
    void _on_failed(quint64 job, const QString& message);
    void _on_progress(quint64 job, int done, int total, const QString& label);
    void _on_pages(quint64 job, int count);
    void _on_password(quint64 job, bool wrong_password);
    void _on_exported(quint64 job, bool cancelled, const QString& note);

    engine::JobId _job = 0;
    const QObject* _owner = nullptr;
    // Results the current recognition still owes; 0 for a preview.
    int _results_due = 0;
    bool _recognising = false;
    bool _closed = false;
    // Pack loads submitted and not yet answered, with their pack ids.
    std::map<engine::JobId, std::string> _load_jobs;
    // Document openings not yet answered.
    std::set<engine::JobId> _open_jobs;
    // Exports submitted and not yet ended.
    std::set<engine::JobId> _export_jobs;

    // Shared with the worker's callbacks, which may outlive the session; it
    // is released with deleteLater so that it always dies on the GUI thread.
    std::shared_ptr<Bridge> _bridge;
    std::unique_ptr<engine::OcrWorker> _worker;
};

}  // namespace ui
