// A watch over one MuPDF run of a page's content (rendering, text
// extraction): a page whose content never ends in reasonable time (forms
// drawing forms drawing forms, each ten times) is stopped through MuPDF's
// cookie after PAGE_TIME_LIMIT_SECONDS, and a caller's cancel stops it at
// once. A watcher thread polls both while the run lasts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <mupdf/fitz.h>

namespace engine {

// Whether the user has asked the work to stop; polled, from another thread.
using CancelCheck = std::function<bool()>;

class PageWatch {
public:
    PageWatch(std::chrono::milliseconds limit, CancelCheck cancelled);
    ~PageWatch();
    PageWatch(const PageWatch&) = delete;
    PageWatch& operator=(const PageWatch&) = delete;

    fz_cookie* cookie() { return &cookie_; }
    // Why the run was stopped, if it was.
    bool timed_out() const { return timed_out_.load(); }
    bool cancelled() const { return cancelled_.load(); }

private:
    void watch(std::chrono::steady_clock::time_point deadline);

    fz_cookie cookie_{};
    CancelCheck cancel_;
    std::atomic<bool> timed_out_{false};
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace engine
