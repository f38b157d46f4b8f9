// Long runs keep memory flat: 200 recognitions through one worker grow its
// process's resident memory by at most 2 % after the first 10. The figure is
// the process's own (Linux /proc); bench_longrun prints the same for kov-ocr
// over 1000 images.
#include <gtest/gtest.h>

#ifdef __linux__

#include <fstream>
#include <string>

#include <malloc.h>

#include <QPainter>

#include "core_events_support.h"
#include "core_pack_support.h"
#include "core_text_support.h"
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

TEST(LongRun, TwoHundredRecognitionsThroughTheWorkerKeepMemoryFlat) {
    core_support::PackHome home({"v4-ch"});
    core_support::EventLog log;
    auto worker = log.make_worker();
    worker->start();
    ASSERT_TRUE(log.wait_for(worker->load_pack("v4-ch"), "ready"));

    // Tiny pages, a different number on each, so every run decodes, detects
    // and recognises afresh.
    constexpr int RUNS = 200;
    constexpr int SETTLED = 10;
    long settled = 0;
    long last = 0;
    for (int i = 1; i <= RUNS; ++i) {
        const engine::ImageBytes png =
            io_support::encode(core_support::text_image({"第 " + std::to_string(i) + " 次"}, 24, 160), "png");
        const engine::JobId job = worker->recognize(png);
        ASSERT_TRUE(log.wait_for(job, "done")) << "run " << i;
        // Freed memory goes back to the system first: glibc keeps freed
        // image buffers at will, which makes single readings swing by tens
        // of megabytes either way and would hide a leak or invent one.
        malloc_trim(0);
        if (i == SETTLED) settled = resident_kib();
        last = resident_kib();
    }
    ASSERT_GT(settled, 0);
    RecordProperty("resident_kib_after_10", std::to_string(settled));
    RecordProperty("resident_kib_after_200", std::to_string(last));
    EXPECT_LE(static_cast<double>(last), static_cast<double>(settled) * 1.02)
        << "after " << SETTLED << " runs " << settled << " KiB, after " << RUNS << " runs " << last << " KiB";
    worker->shutdown();
    EXPECT_TRUE(worker->wait_ended(std::chrono::seconds(60)));
}

}  // namespace

#endif  // __linux__
