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
    // up to 32 MB: after the first library is replaced, its large arrays (the
    // search text, the sort's keys and merge room) are carved from the arenas
    // between the tracks' texts, and every rescan left them resident as free holes
    // (8 cores: session peak 365-390 MB, 300 MB held at its end, in the window and
    // in library_page_bench). A fixed threshold of 1 MiB gives each of them a
    // mapping of its own, back to the system when freed: peak 315-345 MB, 200-240
    // MB held. The arrays under 1 MiB (a row number per track) stay in the arenas,
    // where a sort finds them already resident; at 128 KiB they took fresh pages
    // too, and a sort in the window took 20-50 ms longer for a peak about 10 MB lower.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

}  // namespace usbmelodrift::ui
