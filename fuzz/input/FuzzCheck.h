#pragma once
// Invariant checks of the protocol fuzz targets: a broken invariant aborts, so libFuzzer keeps
// the input as a crash.

#include <cstdio>
#include <cstdlib>

#define LQ_FUZZ_REQUIRE(condition)                                                           \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)
