#include "glyphrun/page_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "huge_pages.h"

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace glyphrun {

namespace {

// Each block starts with the size of what was made for it, one alignment
// unit before what the caller gets; the size says how the block was made.
constexpr std::size_t HEADER = PAGE_BLOCK_ALIGNMENT;

bool mapped(std::size_t total) { return total >= PAGE_BLOCK_BYTES; }

void* map_pages(std::size_t total) {
#ifdef _WIN32
    return VirtualAlloc(nullptr, total, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    // Started on a huge page's boundary, a block has no small pages before
    // its first huge one: only its tail, less than one huge page, is faulted
    // in 4 kB at a time. The mapping is made one huge page longer and cut.
    constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;
    const std::size_t length = total + HUGE_PAGE;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    char* const begin = static_cast<char*>(p);
    char* const start = begin + (HUGE_PAGE - reinterpret_cast<std::uintptr_t>(begin) % HUGE_PAGE) % HUGE_PAGE;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    char* const end = start + (total + page - 1) / page * page;
    if (start > begin) munmap(begin, static_cast<std::size_t>(start - begin));
    if (begin + length > end) munmap(end, static_cast<std::size_t>(begin + length - end));
    advise_huge_pages(start, total);
    return start;
#endif
}

void unmap_pages(void* p, std::size_t total) {
#ifdef _WIN32
    (void)total;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, total);
#endif
}

void* heap_alloc(std::size_t total) {
#ifdef _WIN32
    return _aligned_malloc(total, PAGE_BLOCK_ALIGNMENT);
#else
    void* p = nullptr;
    return posix_memalign(&p, PAGE_BLOCK_ALIGNMENT, total) == 0 ? p : nullptr;
#endif
}

void heap_free(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

// The mapped blocks kept for reuse. Every mapped byte is in use or kept, and
// the two together never exceed `most`, the most ever in use at once since
// the last release: a block freed below that height may always be kept, and
// a fresh mapping that raises what is in use first unmaps kept blocks.
class KeptBlocks {
public:
    // A kept block of at least `total` bytes and at most a sixteenth more
    // (what it holds beyond the request counts as in use), or nullptr.
    char* take(std::size_t total) {
        const std::lock_guard lock(mutex_);
        std::size_t best = blocks_.size();
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            const std::size_t size = blocks_[i].size;
            if (size >= total && size - total <= total / 16 && (best == blocks_.size() || size < blocks_[best].size)) {
                best = i;
            }
        }
        if (best == blocks_.size()) return nullptr;
        const Block b = blocks_[best];
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
        kept_ -= b.size;
        in_use_ += b.size;
        return b.at;
    }

    // Makes room for a fresh mapping of `total` bytes: unmaps the oldest kept
    // blocks until in use and kept fit the height, then counts it in use.
    void map_fresh(std::size_t total) {
        std::vector<Block> gone;
        {
            const std::lock_guard lock(mutex_);
            in_use_ += total;
            if (in_use_ > most_) most_ = in_use_;
            std::size_t drop = 0;
            while (drop < blocks_.size() && in_use_ + kept_ > most_) kept_ -= blocks_[drop++].size;
            gone.assign(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(drop));
            blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(drop));
        }
        for (const Block& b : gone) unmap_pages(b.at, b.size);
    }

    void unmapped(std::size_t total) {
        const std::lock_guard lock(mutex_);
        in_use_ -= total;
    }

    void keep(char* at, std::size_t total) {
        const std::lock_guard lock(mutex_);
        in_use_ -= total;
        blocks_.push_back({at, total});
        kept_ += total;
    }

    void release() {
        std::vector<Block> gone;
        {
            const std::lock_guard lock(mutex_);
            gone.swap(blocks_);
            kept_ = 0;
            most_ = in_use_;
        }
        for (const Block& b : gone) unmap_pages(b.at, b.size);
    }

    PageBlockCounts counts() {
        const std::lock_guard lock(mutex_);
        return {in_use_, kept_};
    }

private:
    struct Block {
        char* at;
        std::size_t size;
    };
    std::mutex mutex_;
    std::vector<Block> blocks_;  // oldest first
    std::size_t in_use_ = 0;
    std::size_t kept_ = 0;
    std::size_t most_ = 0;
};

KeptBlocks& kept_blocks() {
    static KeptBlocks* kept = new KeptBlocks;  // blocks may be freed during exit
    return *kept;
}

}  // namespace

void* page_block_alloc(std::size_t size) {
    if (size > static_cast<std::size_t>(-1) - HEADER) return nullptr;
    std::size_t total = size + HEADER;
    char* base = nullptr;
    if (!mapped(total)) {
        base = static_cast<char*>(heap_alloc(total));
    } else if ((base = kept_blocks().take(total))) {
        std::memcpy(&total, base, sizeof total);
    } else {
        kept_blocks().map_fresh(total);
        base = static_cast<char*>(map_pages(total));
        if (!base) kept_blocks().unmapped(total);
    }
    if (!base) return nullptr;
    std::memcpy(base, &total, sizeof total);
    return base + HEADER;
}

void page_block_free(void* block) {
    if (!block) return;
    char* base = static_cast<char*>(block) - HEADER;
    std::size_t total = 0;
    std::memcpy(&total, base, sizeof total);
    if (mapped(total)) {
        kept_blocks().keep(base, total);
    } else {
        heap_free(base);
    }
}

void page_blocks_release() { kept_blocks().release(); }

PageBlockCounts page_block_counts() { return kept_blocks().counts(); }

}  // namespace glyphrun
