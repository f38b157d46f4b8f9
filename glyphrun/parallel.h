// Independent jobs run side by side on a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace glyphrun {

// Runs job(0) .. job(count - 1), each exactly once, on up to `threads`
// threads: the calling thread and threads - 1 started for the call (never
// more than there are jobs; the new threads inherit the caller's CPU
// affinity). Jobs are taken in index order as threads come free. After the
// first job that throws, no further job starts; once every running job has
// ended, that first exception is rethrown here.
void run_jobs(std::size_t count, int threads, const std::function<void(std::size_t)>& job);

}  // namespace glyphrun
