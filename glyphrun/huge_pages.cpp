/*
 * Narrows a range to the whole 2 MB pages inside it and advises only those.
 */
#include "huge_pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace glyphrun {

bool advise_huge_pages(void* begin, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    const auto b = reinterpret_cast<std::uintptr_t>(begin);
    if (size == 0 || b > UINTPTR_MAX - size) return false;
    // Start rounds up, end rounds down: 3 MB to 9 MB gives 4 to 8; 3 to 5 leaves nothing.
    const std::uintptr_t first = (b + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (b + size) & ~(HUGE_PAGE - 1);
    if (first >= last) return false;
    return madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
#else
    (void)begin;
    (void)size;
    return false;
#endif
}

}  // namespace glyphrun
