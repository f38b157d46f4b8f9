/*
 * Turns the callbacks of an OcrWorker into Event records and keeps them in one list that a test
 * can copy, filter by job or wait on. The callbacks set up in make_worker() build an Event and
 * pass it to add(), which runs the hook, stores the event under the mutex and wakes the waiters.
 * Because the callbacks capture the log's address, the log must outlive the worker and stay where
 * it is. describe() turns events into short strings for comparing sequences.
 */
#include "core_events_support.h"

namespace core_support {

namespace {

Event event(std::string kind, engine::JobId job, std::string text = {}) {
    Event e;
    e.kind = std::move(kind);
    e.job = job;
    e.text = std::move(text);
    return e;
}

}  // namespace

std::unique_ptr<engine::OcrWorker> EventLog::make_worker() {
    auto worker = std::make_unique<engine::OcrWorker>(
        [this](engine::JobId job, const std::string& pack) { add(event("ready", job, pack)); },
        [this](engine::JobId job, const engine::OcrOutput& output, const cv::Mat& bgr) {
            Event e = event("done", job, output.text());
            e.page = output.page;
            e.pack = output.pack_id;
            e.width = bgr.cols;
            e.height = bgr.rows;
            e.output = output;
            add(std::move(e));
        },
        [this](engine::JobId job, const std::string& message) { add(event("error", job, message)); },
        [this](engine::JobId job, int done, int total, const std::string& label) {
            Event e = event("progress", job, label);
            e.done = done;
            e.total = total;
            add(std::move(e));
        },
        [this](engine::JobId job, const cv::Mat& bgr) {
            Event e = event("image", job);
            e.width = bgr.cols;
            e.height = bgr.rows;
            add(std::move(e));
        },
        [this](engine::JobId job, int count) {
            Event e = event("pages", job);
            e.done = count;
            add(std::move(e));
        });
    worker->set_on_exported([this](engine::JobId job, bool cancelled, const std::string& note) {
        add(event(cancelled ? "cancelled" : "exported", job, note));
    });
    return worker;
}

void EventLog::add(Event event) {
    // The hook runs before the mutex is taken, so it may call events() or of_job() without a
    // deadlock, but it does not find the current event there yet. A test waiting for this event
    // cannot see it until the hook has returned.
    if (hook) hook(event);
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

std::vector<Event> EventLog::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Event> EventLog::of_job(engine::JobId job) const {
    std::vector<Event> out;
    for (const Event& e : events()) {
        if (e.job == job) out.push_back(e);
    }
    return out;
}

bool EventLog::wait_for(engine::JobId job, const std::string& kind, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate searches the whole list before the first wait, so an event stored before this
    // call counts at once and spurious wakeups do no harm.
    return changed_.wait_for(lock, timeout, [&] {
        for (const Event& e : events_) {
            if (e.job == job && e.kind == kind) return true;
        }
        return false;
    });
}

std::string describe(const Event& event) {
    if (event.kind == "progress")
        return "progress " + std::to_string(event.done) + "/" + std::to_string(event.total) + " " + event.text;
    if (event.kind == "done") return "done page=" + (event.page ? std::to_string(*event.page) : std::string("-"));
    if (event.kind == "image") return "image";
    if (event.kind == "pages") return "pages " + std::to_string(event.done);
    if (event.kind == "cancelled") return "cancelled";
    // Covers error, ready and exported; an empty text still leaves the space after the kind.
    return event.kind + " " + event.text;
}

std::vector<std::string> describe(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const Event& e : events) out.push_back(describe(e));
    return out;
}

}  // namespace core_support
