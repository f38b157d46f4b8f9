#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "case_name_support.h"
#include "glyphrun/parallel.h"

namespace {

using glyphrun::run_jobs;

struct JobsCase {
    const char* name;
    std::size_t count;
    int threads;
    std::size_t most_threads;  // threads that may have run a job
};

class RunJobs : public ::testing::TestWithParam<JobsCase> {};

TEST_P(RunJobs, RunsEveryJobOnceOnNoMoreThreadsThanAsked) {
    const JobsCase& c = GetParam();
    std::vector<std::atomic<int>> runs(c.count);
    std::mutex lock;
    std::set<std::thread::id> seen;
    run_jobs(c.count, c.threads, [&](std::size_t i) {
        ++runs.at(i);
        const std::lock_guard<std::mutex> hold(lock);
        seen.insert(std::this_thread::get_id());
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i;
    EXPECT_LE(seen.size(), c.most_threads);
}

INSTANTIATE_TEST_SUITE_P(Counts, RunJobs,
                         ::testing::Values(JobsCase{"NoJobs", 0, 4, 0}, JobsCase{"OneJobManyThreads", 1, 8, 1},
                                           JobsCase{"OneThread", 9, 1, 1}, JobsCase{"ZeroThreadsMeansOne", 5, 0, 1},
                                           JobsCase{"MoreJobsThanThreads", 50, 4, 4},
                                           JobsCase{"MoreThreadsThanJobs", 3, 16, 3}),
                         testsupport::CaseName());

TEST(RunJobs, TheFirstFailureIsRethrownAndNoLaterJobStarts) {
    // One thread takes the jobs in order: job 3 fails, 4.. never start.
    std::vector<std::size_t> started;
    try {
        run_jobs(10, 1, [&](std::size_t i) {
            started.push_back(i);
            if (i == 3) throw std::runtime_error("job 3");
            if (i == 5) throw std::logic_error("job 5");
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 3");
    }
    EXPECT_EQ(started, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(RunJobs, AFailureOnAnotherThreadReachesTheCallerAfterAllRunningJobsEnd) {
    std::atomic<int> running{0};
    EXPECT_THROW(run_jobs(40, 4,
                          [&](std::size_t i) {
                              ++running;
                              std::this_thread::sleep_for(std::chrono::milliseconds(2));
                              if (i == 1) throw std::runtime_error("job 1");
                              --running;
                          }),
                 std::runtime_error);
    // Nothing still runs once the call has returned: only the failed job
    // never counted itself out. (Which later jobs start depends on the
    // threads' timing; one thread shows the order in the test above.)
    EXPECT_EQ(running.load(), 1);
}

}  // namespace
