#include "app/ui/allocator_arenas.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace usbmelodrift::ui {

void limitAllocatorArenas() {
#if defined(__GLIBC__)
    // Measured over a session of scans, cancelled scans and sorts of 100,000
    // tracks (library_page_bench): with glibc's default of eight arenas per core,
    // the tag readers, the sort's key threads and the pool threads each keep freed
    // library-sized memory in arenas of their own (peak 357 MB). Eight arenas hold
    // the peak at about 320 MB and cost nothing; two or four held it lower but made
    // the threads queue for the allocator: a scan 2 to 6 times and a sort twice as slow.
    mallopt(M_ARENA_MAX, 8);
#endif
}

}  // namespace usbmelodrift::ui
