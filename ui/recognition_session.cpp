#include "recognition_session.h"

#include "engine/engine_texts.h"
#include "bridge.h"
#include "window_texts.h"

namespace ui {

RecognitionSession::RecognitionSession(QObject* parent) : QObject(parent) {
    _bridge = std::shared_ptr<Bridge>(new Bridge, [](Bridge* bridge) { bridge->deleteLater(); });
    // Queued even when emitted on the GUI thread: a handler never runs inside
    // the code that emitted, only from the event loop.
    connect(_bridge.get(), &Bridge::ready, this, &RecognitionSession::_on_ready, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::image, this, &RecognitionSession::_on_image, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::done, this, &RecognitionSession::_on_done, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::failed, this, &RecognitionSession::_on_failed, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::progress, this, &RecognitionSession::_on_progress, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::pages, this, &RecognitionSession::_on_pages, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::password, this, &RecognitionSession::_on_password, Qt::QueuedConnection);
    connect(_bridge.get(), &Bridge::exported, this, &RecognitionSession::_on_exported, Qt::QueuedConnection);

    std::shared_ptr<Bridge> bridge = _bridge;
    _worker = std::make_unique<engine::OcrWorker>(
        [bridge](engine::JobId job, const std::string& pack_id) {
            emit bridge->ready(job, QString::fromStdString(pack_id));
        },
        [bridge](engine::JobId job, const engine::OcrOutput& output, const cv::Mat& bgr) {
            emit bridge->done(job, output, bgr);
        },
        [bridge](engine::JobId job, const std::string& message) {
            emit bridge->failed(job, QString::fromStdString(message));
        },
        [bridge](engine::JobId job, int done, int total, const std::string& label) {
            emit bridge->progress(job, done, total, QString::fromStdString(label));
        },
        [bridge](engine::JobId job, const cv::Mat& bgr) { emit bridge->image(job, bgr); },
        [bridge](engine::JobId job, int count) { emit bridge->pages(job, count); });
    _worker->set_on_password([bridge](engine::JobId job, const std::filesystem::path&, bool wrong_password) {
        emit bridge->password(job, wrong_password);
    });
    _worker->set_on_exported([bridge](engine::JobId job, bool cancelled, const std::string& note) {
        emit bridge->exported(job, cancelled, QString::fromStdString(note));
    });
    _worker->start();
}

RecognitionSession::~RecognitionSession() {
    // The worker's own destructor shuts it down without waiting; asking here
    // first makes a session that was never closed behave like a closed one.
    _worker->request_cancel();
    _worker->shutdown();
}

engine::JobId RecognitionSession::load_pack(const std::string& pack_id) {
    const engine::JobId job = _worker->load_pack(pack_id);
    _load_jobs[job] = pack_id;
    return job;
}

engine::JobId RecognitionSession::open_pdf(const std::filesystem::path& path, const std::string& password) {
    const engine::JobId job = _worker->count_pages(path, password);
    _open_jobs.insert(job);
    return job;
}

engine::JobId RecognitionSession::preview(const engine::ImageSource& source, const QObject* owner) {
    abandon();
    return _take(_worker->preview(source), owner, 0);
}

engine::JobId RecognitionSession::preview_pdf(const std::filesystem::path& path, int page, const QObject* owner,
                                              const std::string& password) {
    abandon();
    return _take(_worker->preview_pdf(path, page, password), owner, 0);
}

engine::JobId RecognitionSession::recognize(const engine::ImageSource& source, const QObject* owner) {
    abandon();
    return _take(_worker->recognize(source), owner, 1);
}

engine::JobId RecognitionSession::recognize_pdf(const std::filesystem::path& path, const std::vector<int>& pages,
                                                const QObject* owner, const std::string& password) {
    abandon();
    return _take(_worker->recognize_pdf(path, pages, password), owner, static_cast<int>(pages.size()));
}

engine::JobId RecognitionSession::export_file(engine::ExportWork work) {
    const engine::JobId job = _worker->export_file(std::move(work));
    _export_jobs.insert(job);
    return job;
}

void RecognitionSession::cancel_export(engine::JobId job) {
    if (_export_jobs.count(job) > 0) _worker->request_cancel(job);
}

engine::JobId RecognitionSession::_take(engine::JobId job, const QObject* owner, int results) {
    _job = job;
    _owner = owner;
    _results_due = results;
    _set_recognising(results > 0);
    return job;
}

void RecognitionSession::abandon() {
    if (_job != 0) _worker->request_cancel(_job);
    _job = 0;
    _owner = nullptr;
    _results_due = 0;
    _set_recognising(false);
}

void RecognitionSession::close() {
    // No waiting: from shutdown on the worker drops every report, and its
    // thread does not hold up the end of the process.
    _closed = true;
    _worker->request_cancel();
    _worker->shutdown();
    // An export asked to stop removes its temporary file itself; the process
    // may end right after the window, so it gets a moment for that. Queued
    // jobs behind it end at once (they are cancelled too).
    if (!_export_jobs.empty()) _worker->wait_ended(EXPORT_CLOSE_WAIT);
    _export_jobs.clear();
    _job = 0;
    _owner = nullptr;
    _recognising = false;
}

void RecognitionSession::_set_recognising(bool recognising) {
    if (recognising == _recognising) return;
    _recognising = recognising;
    emit recognisingChanged(recognising);
}

void RecognitionSession::_on_ready(quint64 job, const QString& pack_id) {
    if (_closed) return;
    _load_jobs.erase(job);
    emit modelReady(pack_id);
}

void RecognitionSession::_on_image(quint64 job, const cv::Mat& bgr) {
    if (_closed || job == 0 || job != _job) return;  // an image of a replaced job
    emit image(bgr);
}

void RecognitionSession::_on_done(quint64 job, const engine::OcrOutput& output, const cv::Mat& bgr) {
    if (_closed || job == 0 || job != _job) return;
    // The last result ends the recognition before its listeners see it, so a
    // listener may start the next one right away.
    if (_results_due > 0 && --_results_due == 0) _set_recognising(false);
    emit result(output, bgr);
}

void RecognitionSession::_on_failed(quint64 job, const QString& message) {
    if (_closed) return;
    if (const auto load = _load_jobs.find(job); load != _load_jobs.end()) {
        const QString pack_id = QString::fromStdString(load->second);
        _load_jobs.erase(load);
        emit loadFailed(pack_id, message);
        return;
    }
    if (_open_jobs.erase(job) > 0) {
        emit pdfFailed(job, message);
        return;
    }
    if (_export_jobs.erase(job) > 0) {
        emit exportFailed(job, message);
        return;
    }
    if (job == 0 || job != _job) return;  // a failure of a replaced job
    _results_due = 0;
    _set_recognising(false);
    emit failed(message);
}

void RecognitionSession::_on_progress(quint64 job, int done, int total, const QString& label) {
    if (!_closed && _load_jobs.count(job) > 0) {
        emit loadProgress(done, total, label);
        return;
    }
    if (!_closed && _export_jobs.count(job) > 0) {
        emit exportProgress(job, done, total, label);
        return;
    }
    if (_closed || job == 0 || job != _job) return;
    emit progress(done, total, label);
}

void RecognitionSession::_on_pages(quint64 job, int count) {
    if (_closed || _open_jobs.erase(job) == 0) return;
    emit pdfOpened(job, count);
}

void RecognitionSession::_on_exported(quint64 job, bool cancelled, const QString& note) {
    if (_closed || _export_jobs.erase(job) == 0) return;
    emit exportEnded(job, cancelled, note);
}

void RecognitionSession::_on_password(quint64 job, bool wrong_password) {
    if (_closed) return;
    if (_open_jobs.erase(job) > 0) {
        emit pdfLocked(job, wrong_password);
        return;
    }
    // A page job of a document opened with its password only meets the lock
    // when the file changed since; it fails as it would without a receiver.
    _on_failed(job, tr8(PAGE_LOCKED_TEXT).arg(tr8(wrong_password ? engine::PDF_WRONG_PASSWORD
                                                                  : engine::PDF_NEEDS_PASSWORD)));
}

}  // namespace ui
