/*
 * Shares one atomic index among the calling thread and its helpers, which all run the same loop
 * until the index reaches the count.
 */
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace glyphrun {

void run_jobs(std::size_t count, int threads, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(failure_lock);
                if (!failure) failure = std::current_exception();
                // Later increments yield count or more, so every loop ends after its current job.
                next = count;
            }
        }
    };
    const std::size_t used = std::min(count, static_cast<std::size_t>(std::max(threads, 1)));
    // With 3 jobs and 8 threads, 2 helpers start; with no jobs, the test keeps 0 - 1 from
    // wrapping.
    const std::size_t helpers = used > 0 ? used - 1 : 0;
    std::vector<std::thread> started;
    started.reserve(helpers);
    try {
        for (std::size_t k = 0; k < helpers; ++k) started.emplace_back(work);
    } catch (...) {
        // No thread to be had: the threads already started and this one
        // finish the jobs.
    }
    work();
    for (std::thread& t : started) t.join();
    // The joins make reading the failure safe without the lock.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace glyphrun
