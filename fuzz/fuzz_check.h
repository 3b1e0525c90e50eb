// The check that the fuzz targets use: a failed property reports where it failed and aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

// Unlike assert, stays active in optimised builds, so libFuzzer records the input as a crash.
#define QV_FUZZ_CHECK(condition)                                                               \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
