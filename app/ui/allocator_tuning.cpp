#include "app/ui/allocator_tuning.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace usbmelodrift::ui {

void tuneAllocator() {
#if defined(__GLIBC__)
    // Measured over a session of scans, cancelled scans and sorts of 100,000
    // tracks (library_page_bench): with glibc's default of eight arenas per core,
    // the tag readers, the sort's key threads and the pool threads each keep freed
    // library-sized memory in arenas of their own (peak 357 MB). Eight arenas hold
    // the peak at about 320 MB and cost nothing; two or four held it lower but made
    // the threads queue for the allocator: a scan 2 to 6 times and a sort twice as slow.
    mallopt(M_ARENA_MAX, 8);
    // glibc raises its mapping threshold to the size of each mapped block freed,
    // up to 32 MB: after the first library is replaced, the arrays of the next ones
    // (the row index, the search text, the sort's keys) are carved from the arenas
    // between the tracks' texts, and each rescan left them resident as free holes
    // (on 8 cores, peak 370-380 MB and 290 MB held between rescans). A fixed
    // threshold keeps every block from 128 KiB up in a mapping of its own: peak
    // about 310 MB, about 250 MB held.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace usbmelodrift::ui
