// Memory the kernel may back with large pages.
#pragma once

#include <cstddef>

namespace glyphrun {

// Asks the kernel to back the whole 2 MB pages of [begin, begin + size) with
// large pages as they are first touched, instead of faulting them in 4 KB at a
// time: a page's detection first touches some 400 MB, which in small pages is
// over 100,000 faults (a tenth of a page's CPU time, most of it inside the
// detector's run). The memory is no more resident than before: only what is
// touched is. Where the system has no such advice (Windows, a kernel without
// transparent huge pages) nothing happens. Returns whether the advice was
// taken.
bool advise_huge_pages(void* begin, std::size_t size);

}  // namespace glyphrun
