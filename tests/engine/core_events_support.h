// Records what an OcrWorker reports, in arrival order, so that tests can
// wait for a report and compare whole sequences.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/ocr_worker.h"

namespace core_support {

struct Event {
    std::string kind;  // ready, image, done, error, progress, pages, exported, cancelled (an export)
    engine::JobId job = 0;
    std::string text;  // pack id, message, progress label or the output's text
    int done = 0;      // progress; pages: the count
    int total = 0;
    std::optional<int> page;  // done: the output's page
    std::string pack;         // done: the output's pack id
    int width = 0;            // image, done: the image's size
    int height = 0;
    engine::OcrOutput output;  // done
};

class EventLog {
public:
    // Called on the worker thread, before the event is stored; may act on the
    // worker (cancel, shut down) at a precise point of a job.
    std::function<void(const Event&)> hook;

    // An OcrWorker reporting into this log.
    std::unique_ptr<engine::OcrWorker> make_worker();

    void add(Event event);
    std::vector<Event> events() const;
    // Events of one job, in order.
    std::vector<Event> of_job(engine::JobId job) const;
    // Waits until the job has reported an event of `kind` (true) or the
    // timeout has passed (false).
    bool wait_for(engine::JobId job, const std::string& kind,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
};

// "progress 0/2 第 5 页", "image", "done page=4", "error <message>", "ready v4-ch",
// "pages 6", "exported <note>", "cancelled".
std::string describe(const Event& event);
std::vector<std::string> describe(const std::vector<Event>& events);

}  // namespace core_support
