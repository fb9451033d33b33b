#pragma once
// What the end-to-end benchmarks share: run a latency sample once per benchmark iteration
// after a warm-up, and report the median, 99th percentile and maximum in microseconds and the
// process's CPU time per 1,000 samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

namespace lq::testing {

// Sorts `latencies` (nanoseconds) and sets the counters.
inline void reportLatencies(benchmark::State& state, std::vector<std::int64_t>& latencies, std::clock_t cpuStart,
                            std::clock_t cpuEnd) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    auto index = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1));
    return static_cast<double>(latencies[index]) / 1000.0;
  };
  state.counters["median_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = at(1.0);
  double cpuSeconds = static_cast<double>(cpuEnd - cpuStart) / CLOCKS_PER_SEC;
  state.counters["cpu_ms_per_1000_frames"] = cpuSeconds * 1000.0 * 1000.0 / static_cast<double>(latencies.size());
}

// Runs `sample` once per iteration after 200 warm-up runs and reports its latencies; `sample`
// answers a latency in nanoseconds, or -1 for a failure described by `failure`.
template <class Sample>
void measureLatencies(benchmark::State& state, Sample&& sample, const char* failure) {
  for (int i = 0; i < 200; ++i) sample();
  std::vector<std::int64_t> latencies;
  latencies.reserve(1 << 16);
  std::clock_t cpuStart = std::clock();
  for (auto _ : state) {
    std::int64_t latency = sample();
    if (latency < 0) {
      state.SkipWithError(failure);
      return;
    }
    latencies.push_back(latency);
  }
  reportLatencies(state, latencies, cpuStart, std::clock());
}

}  // namespace lq::testing
