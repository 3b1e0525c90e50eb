// Allocator tuning.
#include "host/memory_tuning.h"

#include <malloc.h>

namespace qv {

void TuneAllocatorForPages() {
    // Pages up to 1 MiB (and their copy with the placeholders filled) stay below the mapping
    // threshold, and up to 4 MiB of free space stays at the top of the heap.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

}  // namespace qv
