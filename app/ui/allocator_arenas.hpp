#pragma once

// How many memory arenas the C library's allocator may make, set once at program
// start, before any thread runs.

namespace usbmelodrift::ui {

// Keeps the allocator to a few arenas instead of one per thread that ever
// allocated: the engine's scan and sort workers and the pool threads that free a
// replaced library each held freed library-sized memory in arenas of their own, so
// the resident memory grew with every scan and sort.
void limitAllocatorArenas();

}  // namespace usbmelodrift::ui
