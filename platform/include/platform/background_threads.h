// Detached threads (the recognition worker, model downloads) are never waited
// for. While one still runs, the process must not run its static destructors:
// they would tear down the inference runtime, the image decoder or the TLS
// library beneath it. Each such thread counts itself here for its whole life,
// and the program entry ends through finish_process.
#pragma once

namespace kov {

// Counts the current thread as a live background thread from construction to
// destruction. Create it before the thread starts (so an exit in between is
// covered too) and let the thread itself end it as its very last action.
class BackgroundThreadCount {
public:
    BackgroundThreadCount();
    ~BackgroundThreadCount();
    BackgroundThreadCount(BackgroundThreadCount&& other) noexcept;
    BackgroundThreadCount& operator=(BackgroundThreadCount&&) = delete;
    BackgroundThreadCount(const BackgroundThreadCount&) = delete;
    BackgroundThreadCount& operator=(const BackgroundThreadCount&) = delete;
    // Ends the count early (idempotent).
    void release();

private:
    bool counted_ = true;
};

int live_background_threads();

// Returns exit_code when no background thread is alive; otherwise flushes the
// standard streams and ends the process at once with exit_code.
int finish_process(int exit_code);

}  // namespace kov
