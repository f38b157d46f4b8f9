// Long runs keep memory flat: 200 recognitions through one worker grow the
// memory the process holds by at most 2 % after the first 10. The figures are
// the process's own (glibc's count of the bytes in use, and the resident size
// from /proc for the record); bench_longrun prints the same for kov-ocr over
// 1000 images.
#include <gtest/gtest.h>

#if defined(__linux__) && defined(__GLIBC__)

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (its allocator interface).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "core_pack_support.h"
#include "core_text_support.h"
#include "engine/ocr_worker.h"
#include "io_image_support.h"

namespace {

// Resident memory of this process in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// Bytes the process holds from the allocator (small blocks and mapped ones),
// in KiB. Unlike the resident size it does not swing with where the allocator
// happens to keep freed buffers, which moves the resident size by several
// megabytes either way at random moments of a run.
long in_use_kib() {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator replaces glibc's, which then counts nothing.
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
#endif
}

std::string three_digits(int n) {
    std::string text = std::to_string(n);
    return std::string(3 - std::min<std::size_t>(3, text.size()), '0') + text;
}

long median(std::vector<long> values) {
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
    return values[values.size() / 2];
}

TEST(LongRun, TwoHundredRecognitionsThroughTheWorkerKeepMemoryFlat) {
    core_support::PackHome home({"v4-ch"});
    // Callbacks that keep nothing, so the test's own records do not grow.
    std::mutex mutex;
    std::condition_variable changed;
    int finished = 0;
    std::string failure;
    const auto count = [&](const std::string& message) {
        const std::lock_guard lock(mutex);
        if (!message.empty()) failure = message;
        ++finished;
        changed.notify_all();
    };
    engine::OcrWorker worker([&](engine::JobId, const std::string&) { count({}); },
                             [&](engine::JobId, const engine::OcrOutput&, const cv::Mat&) { count({}); },
                             [&](engine::JobId, const std::string& message) { count(message); },
                             [](engine::JobId, int, int, const std::string&) {});
    worker.start();
    const auto wait_for = [&](int jobs) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished >= jobs; }) && failure.empty();
    };
    worker.load_pack("v4-ch");
    ASSERT_TRUE(wait_for(1)) << failure;

    // Tiny pages, a different number on each, so every run decodes, detects
    // and recognises afresh. The numbers keep three digits: a wider page
    // later in the run would grow the runtime's buffers once for its shape,
    // which is no leak but would count as growth after the first ten.
    constexpr int RUNS = 200;
    constexpr int SETTLED = 10;
    constexpr int WINDOW = 40;
    std::vector<long> in_use;
    std::vector<long> resident;
    for (int i = 1; i <= RUNS; ++i) {
        const engine::ImageBytes png =
            io_support::encode(core_support::text_image({"第 " + three_digits(i) + " 次"}, 24, 160), "png");
        worker.recognize(png);
        ASSERT_TRUE(wait_for(1 + i)) << "run " << i << ": " << failure;
        in_use.push_back(in_use_kib());
        resident.push_back(resident_kib());
    }
    // Medians of 40 readings after the first ten runs and of the last 40.
    const long settled = median({in_use.begin() + SETTLED, in_use.begin() + SETTLED + WINDOW});
    const long last = median({in_use.end() - WINDOW, in_use.end()});
    RecordProperty("in_use_kib_after_10", std::to_string(settled));
    RecordProperty("in_use_kib_at_200", std::to_string(last));
    RecordProperty("resident_kib_after_10", std::to_string(median({resident.begin() + SETTLED,
                                                                     resident.begin() + SETTLED + WINDOW})));
    RecordProperty("resident_kib_at_200", std::to_string(median({resident.end() - WINDOW, resident.end()})));
    ASSERT_GT(settled, 0);
    EXPECT_LE(static_cast<double>(last), static_cast<double>(settled) * 1.02)
        << "in use after " << SETTLED << " runs " << settled << " KiB, over the last " << WINDOW << " of " << RUNS
        << " runs " << last << " KiB";
    worker.shutdown();
    EXPECT_TRUE(worker.wait_ended(std::chrono::seconds(60)));
}

}  // namespace

#endif
