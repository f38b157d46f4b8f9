#include <gtest/gtest.h>

#include "glyphrun/huge_pages.h"

#if defined(__linux__)
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "case_name_support.h"
#include "glyphrun/page_allocator.h"
#include "glyphrun/session.h"
#include "pipeline_support.h"

namespace {

constexpr std::size_t MB = std::size_t{1} << 20;

// The flags of the mapping that holds `at`, as /proc/self/smaps lists them.
std::string vm_flags(const void* at) {
    std::ifstream smaps("/proc/self/smaps");
    const auto a = reinterpret_cast<std::uintptr_t>(at);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-') {
            inside = a >= begin && a < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

bool advised(const void* at) { return vm_flags(at).find(" hg") != std::string::npos; }

bool huge_pages_possible() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return !text.empty() && text.find("[never]") == std::string::npos;
}

struct AdviceCase {
    const char* name;
    std::size_t offset;  // of the range from an 8 MB mapping's start
    std::size_t size;
    bool taken;
};

class AdviseHugePages : public ::testing::TestWithParam<AdviceCase> {};

// Only whole 2 MB pages inside the range are advised: the bytes around them
// may belong to something else, which keeps its small pages.
TEST_P(AdviseHugePages, AdvisesTheWholeLargePagesInsideTheRangeOnly) {
    if (!huge_pages_possible()) GTEST_SKIP() << "transparent huge pages are off on this system";
    const AdviceCase& c = GetParam();
    // Twice the size, so that a 2 MB boundary lies at a known place in it.
    const std::size_t mapped = 16 * MB;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(raw, MAP_FAILED);
    const auto aligned = (reinterpret_cast<std::uintptr_t>(raw) + 2 * MB - 1) & ~(2 * MB - 1);
    auto* base = reinterpret_cast<char*>(aligned);
    char* begin = base + c.offset;

    EXPECT_EQ(glyphrun::advise_huge_pages(begin, c.size), c.taken);
    if (c.taken) {
        const std::size_t first = (c.offset + 2 * MB - 1) / (2 * MB) * (2 * MB);
        const std::size_t last = (c.offset + c.size) / (2 * MB) * (2 * MB);
        EXPECT_TRUE(advised(base + first)) << vm_flags(base + first);
        EXPECT_TRUE(advised(base + last - 1)) << vm_flags(base + last - 1);
        if (first > 0) {
            EXPECT_FALSE(advised(base + first - 1)) << "the partial page before the range";
        }
        EXPECT_FALSE(advised(base + last)) << "the partial page after the range";
    } else {
        EXPECT_FALSE(advised(begin));
    }
    munmap(raw, mapped);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, AdviseHugePages,
    ::testing::Values(AdviceCase{"AlignedWholePages", 0, 4 * MB, true},
                      AdviceCase{"UnalignedEndsLeaveTheirPartialPages", 100, 6 * MB, true},
                      AdviceCase{"NoWholePageInside", 4096, 2 * MB, false},
                      AdviceCase{"Empty", 0, 0, false}),
    testsupport::CaseName());

// The detector's tensors come from blocks mapped for themselves; a large
// one is advised, from its start, before anything touches it.
TEST(AdviseHugePages, ALargePageBlockIsAdvised) {
    if (!huge_pages_possible()) GTEST_SKIP() << "transparent huge pages are off on this system";
    void* block = glyphrun::page_block_alloc(64 * MB);
    ASSERT_NE(block, nullptr);
    // From its first byte: the block starts on a huge page's boundary.
    EXPECT_TRUE(advised(block)) << vm_flags(block);
    EXPECT_TRUE(advised(static_cast<char*>(block) + 32 * MB)) << vm_flags(static_cast<char*>(block) + 32 * MB);
    glyphrun::page_block_free(block);
    glyphrun::page_blocks_release();
}

// A recogniser's own arena starts with one region that is advised before its
// first run (the allocator's header keeps the region's first large page out).
TEST(AdviseHugePages, ARecognisersArenaStartsWithAnAdvisedRegion) {
    if (!huge_pages_possible()) GTEST_SKIP() << "transparent huge pages are off on this system";
    const auto advised_regions = [] {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        std::size_t n = 0;
        while (std::getline(maps, line)) {
            std::uintptr_t begin = 0, end = 0;
            char dash = 0;
            std::istringstream head(line);
            if (!(head >> std::hex >> begin >> dash >> end) || end - begin < 64 * MB - 2 * MB) continue;
            if (advised(reinterpret_cast<const void*>(begin))) ++n;
        }
        return n;
    };
    const std::size_t before = advised_regions();
    const glyphrun::OrtInferSession session(testsupport::CLS_MODEL, glyphrun::SessionThreads::caller,
                                            glyphrun::ModelGraph::rewritten, nullptr, glyphrun::SessionMemory::arena);
    EXPECT_EQ(advised_regions(), before + 1);
}

}  // namespace

#endif
