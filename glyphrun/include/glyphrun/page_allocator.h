#pragma once

#include <cstddef>

namespace glyphrun {

// Memory for the tensors of a session that should hold no memory between
// runs (the detector's: a quarter of a gigabyte at the height of a document
// page's run, nothing after it).
//
// A block of at least PAGE_BLOCK_BYTES is mapped from the system for itself,
// starting on a huge page's boundary, and its pages are asked for as huge
// pages (faulted in and zeroed 2 MB at a time instead of 4 kB). A freed
// mapped block is kept for a later request it can hold (cut to the request,
// the rest given back, when it is much larger), but only while the mapped
// blocks in use and kept together stay within the most that were ever in
// use at once since the last release, so keeping never raises the resident
// peak; page_blocks_release() unmaps every kept block. Smaller blocks come
// from the C library's heap. Every block is aligned to PAGE_BLOCK_ALIGNMENT
// bytes. Returns nullptr when the system has no memory for the block. Safe
// to call from several threads.
inline constexpr std::size_t PAGE_BLOCK_BYTES = std::size_t{1} << 20;
inline constexpr std::size_t PAGE_BLOCK_ALIGNMENT = 64;

void* page_block_alloc(std::size_t size);
// Frees what page_block_alloc() gave; nullptr is ignored.
void page_block_free(void* block);
// Gives every kept block back to the system, and starts counting the most in
// use at once afresh.
void page_blocks_release();

// Bytes of mapped blocks now in use and kept, for tests and benchmarks.
struct PageBlockCounts {
    std::size_t in_use = 0;
    std::size_t kept = 0;
};
PageBlockCounts page_block_counts();

}  // namespace glyphrun
