#include "page_watch.h"

namespace engine {

namespace {

// How often a cancel is looked at: short against a user's patience, long
// against the cost of waking a thread.
constexpr std::chrono::milliseconds POLL{25};

}  // namespace

PageWatch::PageWatch(std::chrono::milliseconds limit, CancelCheck cancelled) : cancel_(std::move(cancelled)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    thread_ = std::thread([this, deadline] { watch(deadline); });
}

PageWatch::~PageWatch() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void PageWatch::watch(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    while (!done_) {
        if (cancel_ && cancel_()) {
            cancelled_.store(true);
            cookie_.abort = 1;
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timed_out_.store(true);
            cookie_.abort = 1;
            return;
        }
        wake_.wait_for(lock, POLL);
    }
}

}  // namespace engine
