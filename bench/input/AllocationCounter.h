#pragma once
// A count of every allocation made through the global operator new (replaced in
// AllocationCounter.cpp), for benchmarks that must show a path allocates nothing, and the
// `main` those benchmarks share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace lq::bench {

// Allocations since the program started. Any thread; relaxed.
std::uint64_t allocationCount();

// Checks that the counter sees allocations (or a count of 0 would prove nothing), runs the
// benchmarks the command line names, then asks `failure` for a broken promise. Returns main's
// exit status: 1 with a message on standard error when the counter is not installed, the
// arguments are not understood or `failure` answers a message; 0 otherwise.
int runBenchmarks(int argc, char** argv, const char* program,
                  const std::function<std::optional<std::string>()>& failure);

}  // namespace lq::bench
