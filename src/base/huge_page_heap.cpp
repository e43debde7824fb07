#include "base/huge_page_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

namespace tavrino {
namespace {

constexpr uintptr_t hugePageSize = uintptr_t{2} << 20;
// Room for the pictures and tables of a 4K decode with its read-ahead.
constexpr int reservation = 1 << 30;
// glibc's ceiling for the mapping threshold on 64-bit systems: every block up to this
// size, a 4K 10-bit picture included, comes from the heap instead of a mapping of its own.
constexpr int largestHeapBlock = 32 << 20;
// glibc's default padding, for growth past the reservation.
constexpr int defaultTopPad = 128 << 10;

uintptr_t programBreak() { return reinterpret_cast<uintptr_t>(sbrk(0)); }

}  // namespace

void reserveHugePageHeap() {
    // One arena: the decoder's threads allocate pictures too, and the arenas glibc gives
    // other threads are mappings of their own that this advice would not reach.
    if (mallopt(M_ARENA_MAX, 1) == 0 || mallopt(M_MMAP_THRESHOLD, largestHeapBlock) == 0) return;
    // Freed blocks stay in the heap: handing them back would only have them faulted in
    // again, page by page, the next time.
    if (mallopt(M_TRIM_THRESHOLD, INT_MAX) == 0 || mallopt(M_TOP_PAD, reservation) == 0) return;

    // A block larger than the heap's free top makes malloc grow the heap by the block
    // plus the padding, in one step.
    const uintptr_t before = programBreak();
    void* block = std::malloc(largestHeapBlock / 2);
    const uintptr_t after = programBreak();
    mallopt(M_TOP_PAD, defaultTopPad);
    if (block == nullptr) return;

    const uintptr_t first = (before + hugePageSize - 1) & ~(hugePageSize - 1);
    // (Asking the library about the block also keeps the compiler from dropping the
    // allocation as unused.)
    if (malloc_usable_size(block) > 0 && after > first)
        madvise(reinterpret_cast<void*>(first), after - first, MADV_HUGEPAGE);
    std::free(block);
}

}  // namespace tavrino
