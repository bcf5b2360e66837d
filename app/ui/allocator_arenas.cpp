#include "app/ui/allocator_arenas.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace usbmelodrift::ui {

void limitAllocatorArenas() {
#if defined(__GLIBC__)
    // Measured over a session of scans, cancelled scans and sorts of 100,000
    // tracks: two arenas hold the resident memory and its peak near the library's
    // own size, without slowing the sorts.
    mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace usbmelodrift::ui
