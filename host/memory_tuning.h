// Tuning of the allocator for a server that reads pages of up to 1 MiB per request.
#pragma once

namespace qv {

// Keeps freed page buffers in the heap instead of returning them to the system after every
// request, which made each large page fault its memory in anew; the heap still shrinks once more
// than a few MiB lie unused at its top.
void TuneAllocatorForPages();

}  // namespace qv
