#pragma once

// How the C library's allocator is tuned, once at program start, before any
// thread runs.

namespace usbmelodrift::ui {

// Keeps the allocator to a few arenas instead of one per thread that ever
// allocated, and gives every block of a megabyte or more (a library-sized array, a
// list's search text) its own mapping, handed back to the system when freed: a
// replaced library's memory then neither stays in the arenas of the threads that
// made it nor leaves holes between the small blocks of the list that follows it.
void tuneAllocator();

}  // namespace usbmelodrift::ui
