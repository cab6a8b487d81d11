#include "platform/process_memory.h"

#include <malloc.h>

namespace vinv {

void KeepFreedMemory() {
  // Large blocks from the heap, not mappings of their own that are unmapped
  // when freed; and no trimming of the heap's free top. Both are hints: a
  // libc that refuses them leaves the defaults.
  constexpr int kLargest = 32 << 20;  // the largest the heap hands out
  ::mallopt(M_MMAP_THRESHOLD, kLargest);
  ::mallopt(M_TRIM_THRESHOLD, 2 * kLargest);
}

}  // namespace vinv
