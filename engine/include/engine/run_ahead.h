// Work started ahead of its turn: the next page is rendered and detected
// while the caller reads this one. One such job at a time keeps memory to a
// page more than one-by-one work.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>

#include "glyphrun/session.h"

namespace engine {

// Runs `job` on a thread of its own; when its result is asked for instead
// if the work may use one thread only (two stages on one core only slow each
// other down) or no thread is to be had. What the job throws comes out of
// the future's get().
template <class Job>
std::future<std::invoke_result_t<Job&>> run_ahead(const Job& job) {
    try {
        if (glyphrun::thread_count() > 1) return std::async(std::launch::async, job);
    } catch (const std::system_error&) {
    }
    return std::async(std::launch::deferred, job);
}

}  // namespace engine
