#pragma once
// Generation counters carried by delayed and asynchronous work: work whose generation no
// longer matches its owner's is dropped. Not thread-safe; confine to the owner's queue.

#include <cstdint>
#include <limits>

namespace lq {

// The common kind: advancing from the largest value gives 1, so an advanced generation is
// never 0. Starts at `start` (0 unless told otherwise).
class Generation {
 public:
  constexpr explicit Generation(std::uint64_t start = 0) : value_(start) {}
  static constexpr std::uint64_t next(std::uint64_t v) {
    return v == std::numeric_limits<std::uint64_t>::max() ? 1 : v + 1;
  }
  constexpr std::uint64_t value() const { return value_; }
  constexpr std::uint64_t advance() { return value_ = next(value_); }
  constexpr bool matches(std::uint64_t v) const { return v == value_; }

 private:
  std::uint64_t value_;
};

// A plain 64-bit counter that wraps from the largest value to 0, for the few owners whose
// counters are specified that way.
class WrappingCounter {
 public:
  constexpr explicit WrappingCounter(std::uint64_t start = 0) : value_(start) {}
  static constexpr std::uint64_t next(std::uint64_t v) { return v + 1; }  // unsigned wrap to 0
  constexpr std::uint64_t value() const { return value_; }
  constexpr std::uint64_t advance() { return ++value_; }
  constexpr bool matches(std::uint64_t v) const { return v == value_; }

 private:
  std::uint64_t value_;
};

}  // namespace lq
