#pragma once
// Whether a benchmark program was started for the one short pass scripts/test makes
// (--benchmark_min_time below 0.1 s): the slow benchmarks then scale their work down.

#include <cstdlib>
#include <cstring>

namespace lq::testing {

inline bool isBenchmarkSmokeRun(int argc, char** argv) {
  constexpr const char* flag = "--benchmark_min_time=";
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0 && std::atof(argv[i] + std::strlen(flag)) < 0.1)
      return true;
  return false;
}

}  // namespace lq::testing
