#include "AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

std::atomic<std::uint64_t> gAllocations{0};

}  // namespace

// Kept out of line so the compiler does not pair the inlined malloc with a sized delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace lq::bench {

std::uint64_t allocationCount() { return gAllocations.load(std::memory_order_relaxed); }

int runBenchmarks(int argc, char** argv, const char* program,
                  const std::function<std::optional<std::string>()>& failure) {
  {
    std::uint64_t before = allocationCount();
    std::vector<int> probe(16);
    benchmark::DoNotOptimize(probe.data());
    if (allocationCount() == before) {
      std::fprintf(stderr, "%s: the allocation counter is not installed\n", program);
      return 1;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (auto message = failure ? failure() : std::nullopt) {
    std::fprintf(stderr, "%s: %s\n", program, message->c_str());
    return 1;
  }
  return 0;
}

}  // namespace lq::bench
