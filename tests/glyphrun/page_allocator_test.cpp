#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <ostream>
#include <vector>

#include "case_name_support.h"
#include "glyphrun/page_allocator.h"
#include "resident_memory_support.h"

namespace {

using glyphrun::PAGE_BLOCK_ALIGNMENT;
using glyphrun::PAGE_BLOCK_BYTES;

struct BlockCase {
    const char* name;
    std::size_t size;
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class PageBlock : public testing::TestWithParam<BlockCase> {};

// Blocks on either side of the size that decides between the heap and a
// mapping of their own are aligned and usable to their last byte, and a
// freed block's memory serves the next one.
TEST_P(PageBlock, IsAlignedAndHoldsWhatIsWritten) {
    const std::size_t size = GetParam().size;
    for (int round = 0; round < 2; ++round) {
        auto* p = static_cast<unsigned char*>(glyphrun::page_block_alloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % PAGE_BLOCK_ALIGNMENT, 0u);
        if (size > 0) {
            std::memset(p, 0xA5, size);
            EXPECT_EQ(p[0], 0xA5);
            EXPECT_EQ(p[size / 2], 0xA5);
            EXPECT_EQ(p[size - 1], 0xA5);
        }
        glyphrun::page_block_free(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, PageBlock,
                         testing::Values(BlockCase{"Empty", 0}, BlockCase{"OneByte", 1},
                                         BlockCase{"JustUnderAMappedBlock", PAGE_BLOCK_BYTES - PAGE_BLOCK_ALIGNMENT - 1},
                                         BlockCase{"SmallestMappedBlock", PAGE_BLOCK_BYTES - PAGE_BLOCK_ALIGNMENT},
                                         BlockCase{"OddSizedMappedBlock", 3 * PAGE_BLOCK_BYTES + 17},
                                         BlockCase{"SeventyMegabytes", std::size_t{70} << 20}),
                         testsupport::CaseName());

TEST(PageBlock, FreeOfNothingIsIgnored) { glyphrun::page_block_free(nullptr); }

TEST(PageBlock, ImpossibleSizeGivesNothing) { EXPECT_EQ(glyphrun::page_block_alloc(static_cast<std::size_t>(-1)), nullptr); }

constexpr std::size_t MB = std::size_t{1} << 20;

// A freed large block serves the next request of its size without new pages,
// and the release gives it back to the system: the heap would keep it.
TEST(PageBlock, AFreedBlockServesTheNextOfItsSizeUntilReleased) {
    if (!testsupport::resident_bytes()) GTEST_SKIP() << "no resident-size reading on this system";
    constexpr std::size_t SIZE = 96 * MB;
    glyphrun::page_blocks_release();
    const std::size_t before = *testsupport::resident_bytes();
    auto* first = static_cast<unsigned char*>(glyphrun::page_block_alloc(SIZE));
    ASSERT_NE(first, nullptr);
    std::memset(first, 1, SIZE);
    EXPECT_GE(*testsupport::resident_bytes(), before + SIZE - 4 * MB);
    glyphrun::page_block_free(first);
    auto* again = static_cast<unsigned char*>(glyphrun::page_block_alloc(SIZE - 3 * MB));
    EXPECT_EQ(again, first);
    std::memset(again, 2, SIZE - 3 * MB);
    EXPECT_LE(*testsupport::resident_bytes(), before + SIZE + 4 * MB);
    glyphrun::page_block_free(again);
    glyphrun::page_blocks_release();
    const std::size_t after = *testsupport::resident_bytes();
    EXPECT_LE(after, before + 4 * MB) << "before " << before / MB << " MB, after the release " << after / MB;
    EXPECT_EQ(glyphrun::page_block_counts().kept, 0u);
}

// A kept block much larger than a request serves it, cut after the request's
// last huge page: the rest leaves resident memory at once instead of
// counting as in use.
TEST(PageBlock, ALargerKeptBlockServesASmallRequestAndGivesBackTheRest) {
    if (!testsupport::resident_bytes()) GTEST_SKIP() << "no resident-size reading on this system";
    glyphrun::page_blocks_release();
    const std::size_t before = *testsupport::resident_bytes();
    auto* large = static_cast<unsigned char*>(glyphrun::page_block_alloc(64 * MB));
    ASSERT_NE(large, nullptr);
    std::memset(large, 1, 64 * MB);
    glyphrun::page_block_free(large);
    auto* small = static_cast<unsigned char*>(glyphrun::page_block_alloc(8 * MB));
    EXPECT_EQ(small, large);
    std::memset(small, 2, 8 * MB);
    const glyphrun::PageBlockCounts counts = glyphrun::page_block_counts();
    EXPECT_EQ(counts.kept, 0u);
    EXPECT_LE(counts.in_use, 10 * MB);
    const std::size_t now = *testsupport::resident_bytes();
    EXPECT_LE(now, before + 14 * MB) << "before " << before / MB << " MB, with the cut block " << now / MB;
    glyphrun::page_block_free(small);
    glyphrun::page_blocks_release();
}

struct Step {
    int block;         // which of the sequence's blocks
    std::size_t mb;    // its size; 0 frees it
};

// A run's worth of requests, shaped like a network's: sizes that repeat,
// then a larger level, then smaller ones. At no step may the mapped blocks in
// use and kept together exceed the most the sequence had in use at once, so
// keeping blocks never raises the resident peak; and blocks are reused.
TEST(PageBlock, KeptBlocksNeverRaiseThePeakOfWhatIsInUse) {
    const std::vector<Step> steps{
        {0, 32}, {1, 32}, {0, 0}, {2, 32}, {1, 0}, {3, 48}, {2, 0}, {4, 48}, {5, 48}, {3, 0},
        {4, 0},  {6, 16}, {7, 16}, {6, 0}, {8, 16}, {5, 0}, {9, 70}, {7, 0}, {8, 0}, {9, 0},
    };
    glyphrun::page_blocks_release();
    std::vector<void*> blocks(10, nullptr);
    std::vector<std::size_t> sizes(10, 0);
    std::size_t live = 0, most = 0, reused = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        auto& block = blocks[static_cast<std::size_t>(step.block)];
        if (step.mb > 0) {
            const glyphrun::PageBlockCounts ahead = glyphrun::page_block_counts();
            block = glyphrun::page_block_alloc(step.mb * MB);
            ASSERT_NE(block, nullptr);
            std::memset(block, 3, step.mb * MB);
            if (glyphrun::page_block_counts().kept < ahead.kept) ++reused;
            sizes[static_cast<std::size_t>(step.block)] = step.mb * MB;
            live += step.mb * MB;
        } else {
            glyphrun::page_block_free(block);
            live -= sizes[static_cast<std::size_t>(step.block)];
        }
        most = std::max(most, live);
        const glyphrun::PageBlockCounts now = glyphrun::page_block_counts();
        // Each block carries a header of one alignment unit.
        EXPECT_LE(now.in_use + now.kept, most + blocks.size() * glyphrun::PAGE_BLOCK_ALIGNMENT) << "step " << i;
    }
    EXPECT_GE(reused, 4u) << "sizes repeat; freed blocks should serve them";
    glyphrun::page_blocks_release();
    EXPECT_EQ(glyphrun::page_block_counts().kept, 0u);
    EXPECT_EQ(glyphrun::page_block_counts().in_use, 0u);
}

}  // namespace
