#pragma once

// A property check of a fuzz target: a broken property aborts, which libFuzzer
// reports as a crash together with the input.

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                       \
    do {                                                                            \
        if (!(condition)) {                                                         \
            std::fprintf(stderr, "property broken: %s (%s:%d)\n", #condition,     \
                         __FILE__, __LINE__);                                       \
            std::abort();                                                           \
        }                                                                           \
    } while (false)
