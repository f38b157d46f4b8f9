// Long runs keep memory flat: 200 recognitions through one worker grow the
// memory the process holds by at most 2 % after the first 10. The figure is
// the process's own heap in use (glibc's count over all its arenas);
// resident memory is recorded beside it, and bench_longrun prints that for
// kov-ocr over 1000 images.
#include <gtest/gtest.h>

#ifdef __linux__

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>

#include <QPainter>

#include "core_events_support.h"
#include "core_pack_support.h"
#include "core_text_support.h"
#include "io_image_support.h"

namespace {

// Heap memory in use by this process in KiB: what a leak raises. Resident
// memory also swings by whole blocks that the allocator and the runtime's
// threads keep for a while and give back later.
long heap_in_use_kib() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Resident memory of this process in KiB.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

TEST(LongRun, TwoHundredRecognitionsThroughTheWorkerKeepMemoryFlat) {
    core_support::PackHome home({"v4-ch"});
    core_support::EventLog log;
    auto worker = log.make_worker();
    worker->start();
    ASSERT_TRUE(log.wait_for(worker->load_pack("v4-ch"), "ready"));

    // Tiny pages, a different number on each, so every run decodes, detects
    // and recognises afresh. The numbers all have three digits: every run
    // then feeds the models the same tensor shapes, and what the runtime
    // keeps per shape is not mistaken for growth.
    constexpr int RUNS = 200;
    constexpr int SETTLED = 10;
    constexpr int WINDOW = 20;
    std::vector<long> readings;
    for (int i = 1; i <= RUNS; ++i) {
        char number[8];
        std::snprintf(number, sizeof number, "%03d", i);
        const engine::ImageBytes png =
            io_support::encode(core_support::text_image({std::string("第 ") + number + " 次"}, 24, 160), "png");
        const engine::JobId job = worker->recognize(png);
        ASSERT_TRUE(log.wait_for(job, "done")) << "run " << i;
        readings.push_back(heap_in_use_kib());
    }
    // Each end is a window's median: the runs just after the first 10, and
    // the last runs.
    const auto median_of = [&](std::size_t from) {
        std::vector<long> window(readings.begin() + static_cast<std::ptrdiff_t>(from),
                                 readings.begin() + static_cast<std::ptrdiff_t>(from + WINDOW));
        std::nth_element(window.begin(), window.begin() + WINDOW / 2, window.end());
        return window[WINDOW / 2];
    };
    const long settled = median_of(SETTLED);
    const long last = median_of(RUNS - WINDOW);
    ASSERT_GT(settled, 0);
    RecordProperty("heap_kib_after_10", std::to_string(settled));
    RecordProperty("heap_kib_after_200", std::to_string(last));
    RecordProperty("resident_kib_after_200", std::to_string(resident_kib()));
    EXPECT_LE(static_cast<double>(last), static_cast<double>(settled) * 1.02)
        << "runs " << SETTLED + 1 << "-" << SETTLED + WINDOW << ": " << settled << " KiB of heap; runs " << RUNS - WINDOW + 1
        << "-" << RUNS << ": " << last << " KiB of heap";
    worker->shutdown();
    EXPECT_TRUE(worker->wait_ended(std::chrono::seconds(60)));
}

}  // namespace

#endif  // __linux__
