/*
 * Runs the waiting items of a batch through the shared recognition session, one page per job, and
 * writes results, states and times back into the model. _next() picks an item and _submit_page()
 * sends a page; the session's answer then leads to the next page, the next item or a pause. _row
 * is the item in work or -1, _job is the page in flight or 0, and _phase says whether the run is
 * idle, running, pausing or paused. The session also serves other owners, so its signals are
 * checked for ownership before they are acted on.
 */
#include "ui/batch_runner.h"

#include <algorithm>

#include "ui/batch_model.h"
#include "recognition_session.h"

namespace ui {

// Whole percent, rounded down: 1 page of 3 gives 33. An empty batch gives 0 instead of dividing by
// zero.
int BatchProgress::percent() const { return pages_total > 0 ? pages_done * 100 / pages_total : 0; }

BatchRunner::BatchRunner(BatchModel& model, RecognitionSession& session, QObject* parent)
    : QObject(parent), _model(model), _session(session) {
    connect(&session, &RecognitionSession::result, this, &BatchRunner::_on_done);
    connect(&session, &RecognitionSession::failed, this, &BatchRunner::_on_failed);
    connect(&session, &RecognitionSession::progress, this, &BatchRunner::_on_progress);
    connect(&session, &RecognitionSession::recognisingChanged, this, &BatchRunner::_on_recognising);
}

bool BatchRunner::_reports_to_me() const { return _job != 0 && _session.owner() == this; }

void BatchRunner::_to_paused() {
    // Bank the running time before invalidating the clock. An invalid clock means time stands
    // still, so _run_elapsed() counts neither the pause nor the same stretch twice.
    if (_clock.isValid()) _elapsed_before += _clock.elapsed();
    _clock.invalidate();
    _phase = Phase::paused;
    _stage.clear();
    emit changed();
}

void BatchRunner::_on_recognising(bool recognising) {
    // The session dropped the page in flight for another owner's job.
    if (recognising || _job == 0 || _session.owner() == this) return;
    _job = 0;
    // The edit changes no field: the item stays running and keeps its finished pages, so resume()
    // submits the dropped page again.
    if (_row >= 0) _model.update(_row, [](BatchItem&) {});
    _to_paused();
    emit interrupted();
}

bool BatchRunner::start() {
    if (_phase != Phase::idle) return false;
    bool any = false;
    // Items left done, failed or skipped do not start a run by themselves.
    for (const BatchItem& item : _model.items()) any = any || item.state == BatchState::waiting;
    if (!any) return false;
    _phase = Phase::running;
    _elapsed_before = 0;
    _run_pages = 0;
    _clock.start();
    _next();
    return true;
}

void BatchRunner::pause() {
    if (_phase != Phase::running) return;
    // A page in flight is allowed to finish: the phase stays pausing, with the clock running,
    // until _on_done() or _on_failed() completes the pause.
    _phase = _job != 0 ? Phase::pausing : Phase::paused;
    if (_phase == Phase::paused) {
        _elapsed_before += _clock.elapsed();
        _clock.invalidate();
    }
    emit changed();
}

void BatchRunner::resume() {
    // The page in flight was never stopped, so taking back the pause request is enough; submitting
    // here would send that page twice.
    if (_phase == Phase::pausing) {
        _phase = Phase::running;
        emit changed();
    } else if (_phase == Phase::paused) {
        _phase = Phase::running;
        _clock.start();
        // A row is still set if the pause fell between two pages of an item or its page was
        // dropped. Otherwise the item had ended, and _next() takes another or finishes the run.
        if (_row >= 0) {
            _submit_page();
            emit changed();
        } else {
            _next();
        }
    }
}

void BatchRunner::cancel() {
    if (_phase == Phase::idle) return;
    // Must be read before _job is cleared, because _reports_to_me() is false without a job. A job
    // of another owner is not abandoned.
    const bool mine = _reports_to_me();
    _job = 0;  // first: abandoning is not a take-over
    if (mine) _session.abandon();
    if (_row >= 0) {
        // The unfinished item loses its pages and will start from its first page in a later run.
        // Items already done or failed keep their state.
        _model.update(_row, [](BatchItem& item) {
            item.state = BatchState::waiting;
            item.results.clear();
            item.elapsed_ms = 0;
        });
    }
    _row = -1;
    _stage.clear();
    _stage_pct = 0;
    if (_clock.isValid()) _elapsed_before += _clock.elapsed();
    _clock.invalidate();
    _phase = Phase::idle;
    emit changed();
}

std::int64_t BatchRunner::_run_elapsed() const { return _elapsed_before + (_clock.isValid() ? _clock.elapsed() : 0); }

BatchProgress BatchRunner::progress() const {
    BatchProgress p;
    for (const BatchItem& item : _model.items()) {
        if (item.state == BatchState::skipped) continue;
        ++p.items_total;
        p.pages_total += item.page_total();
        // A failed item counts with all its pages, since none of them will be read in this run;
        // otherwise the total could not be reached.
        if (item.state == BatchState::done || item.state == BatchState::failed) {
            ++p.items_done;
            p.pages_done += item.page_total();
        } else if (item.state == BatchState::running) {
            p.pages_done += static_cast<int>(item.results.size());
        }
    }
    p.elapsed_ms = _run_elapsed();
    if (_run_pages > 0) {
        // The average uses only pages answered in this run, as the clock does. With 6000 ms for 3
        // pages and 6 of 10 pages done, 2000 ms times 4 gives 8000 ms remaining.
        const double per_page = static_cast<double>(p.elapsed_ms) / _run_pages;
        p.remaining_ms = static_cast<std::int64_t>(per_page * (p.pages_total - p.pages_done));
    }
    return p;
}

void BatchRunner::_next() {
    _row = -1;
    const auto& items = _model.items();
    // The search starts from the top each time, so an item that has become waiting in the meantime
    // is found too, in row order.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].state == BatchState::waiting) {
            _row = static_cast<int>(i);
            break;
        }
    }
    if (_row < 0) {
        // The total is taken while the clock is still valid, so progress() keeps showing the final
        // time after the run.
        _elapsed_before = _run_elapsed();
        _clock.invalidate();
        _phase = Phase::idle;
        _stage.clear();
        emit changed();
        emit finished();
        return;
    }
    _model.update(_row, [](BatchItem& item) {
        item.state = BatchState::running;
        item.results.clear();
        item.elapsed_ms = 0;
        item.message.clear();
    });
    _submit_page();
    emit changed();
}

// The page after the one about to be submitted: the item's next page, else
// the first of the item _next() would take. The worker makes it while it
// reads this one.
void BatchRunner::_name_next_page() {
    const auto& items = _model.items();
    const BatchItem& item = _model.item(_row);
    // results.size() is the index of the page about to be submitted. With 3 pages and 1 result,
    // page index 1 is submitted and index 2 is named here.
    const std::size_t after = item.results.size() + 1;
    if (item.is_pdf && after < item.pages.size()) return _session.worker().read_ahead_pdf(item.path, item.pages[after]);
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (static_cast<int>(i) == _row || items[i].state != BatchState::waiting) continue;
        if (!items[i].is_pdf) return _session.worker().read_ahead(items[i].path);
        if (!items[i].pages.empty()) return _session.worker().read_ahead_pdf(items[i].path, items[i].pages.front());
    }
}

void BatchRunner::_submit_page() {
    const BatchItem& item = _model.item(_row);
    _stage.clear();
    _stage_pct = 0;
    _page_clock.start();
    _name_next_page();
    if (item.is_pdf) {
        // The number of stored results is the index of the next page, so no separate counter is
        // kept. Sending a single page per job lets a pause take effect between pages.
        _job = _session.recognize_pdf(item.path, {item.pages.at(item.results.size())}, this);
    } else {
        _job = _session.recognize(item.path, this);
    }
}

void BatchRunner::_on_progress(int done, int total, const QString& label) {
    if (!_reports_to_me()) return;
    _stage = label;
    // Floating point avoids integer overflow in the product, and a total of 0 is treated as 1. 3
    // of 8 gives 37.
    _stage_pct = static_cast<int>(static_cast<double>(done) * 100.0 / std::max(total, 1));
    emit changed();
}

void BatchRunner::_on_done(const engine::OcrOutput& output, const cv::Mat&) {
    if (!_reports_to_me()) return;
    _job = 0;
    ++_run_pages;
    // Read before _submit_page() restarts the page clock for the next page.
    const std::int64_t page_ms = _page_clock.elapsed();
    bool complete = false;
    _model.update(_row, [&](BatchItem& item) {
        item.results.push_back(output);
        item.elapsed_ms += page_ms;
        complete = static_cast<int>(item.results.size()) >= item.page_total();
        if (complete) item.state = BatchState::done;
    });
    if (complete) {
        // Cleared before the pause check, so that resuming goes on to another item and cancel()
        // does not reset this finished one.
        _row = -1;
    }
    if (_phase == Phase::pausing) return _to_paused();
    if (complete) {
        _next();
    } else {
        _submit_page();
        emit changed();
    }
}

// One failed page fails the whole item: its earlier results are dropped, its remaining pages are
// not tried, and the run goes on with the next item.
void BatchRunner::_on_failed(const QString& message) {
    if (!_reports_to_me()) return;
    _job = 0;
    ++_run_pages;
    const std::int64_t page_ms = _page_clock.elapsed();
    _model.update(_row, [&](BatchItem& item) {
        item.state = BatchState::failed;
        item.results.clear();
        item.elapsed_ms += page_ms;
        item.message = message;
    });
    _row = -1;
    if (_phase == Phase::pausing) return _to_paused();
    _next();
}

}  // namespace ui
