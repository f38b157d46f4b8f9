// Work started ahead of its turn: the next page is rendered and detected
// while the caller reads this one. One such job at a time keeps memory to a
// page more than one-by-one work.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>

namespace engine {

// Runs `job` on a thread of its own; without a thread to be had, when its
// result is asked for. What the job throws comes out of the future's get().
template <class Job>
std::future<std::invoke_result_t<Job&>> run_ahead(const Job& job) {
    try {
        return std::async(std::launch::async, job);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, job);
    }
}

}  // namespace engine
