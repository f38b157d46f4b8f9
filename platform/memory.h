// Process-wide settings of the C library's heap.
#pragma once

namespace kov {

// Keeps freed memory in the process for the next allocation instead of
// handing large blocks back to the system on every free (glibc: no mmap for
// large blocks, the heap top trimmed only beyond 512 MB). Model runs free and
// allocate the same large tensors over and over; each block given back costs
// one page fault per page when it is taken again. Nothing elsewhere.
void keep_freed_memory();

}  // namespace kov
