#pragma once
// The newest N values, oldest first, in fixed storage: appending never allocates, and once
// full each append drops the oldest value. Not thread-safe.

#include <array>
#include <cassert>
#include <cstddef>
#include <vector>

namespace lq {

template <class T, std::size_t N>
class BoundedRing {
  static_assert(N > 0);

 public:
  void push_back(T value) {
    slots_[(start_ + size_) % N] = std::move(value);
    if (size_ < N)
      ++size_;
    else
      start_ = (start_ + 1) % N;
  }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  static constexpr std::size_t capacity() { return N; }
  // REQUIRES: !empty().
  T& back() {
    assert(size_ > 0);
    return slots_[(start_ + size_ - 1) % N];
  }
  // Oldest first; index 0 is the oldest.
  const T& operator[](std::size_t i) const { return slots_[(start_ + i) % N]; }
  std::vector<T> toVector() const {
    std::vector<T> out;
    out.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) out.push_back((*this)[i]);
    return out;
  }

 private:
  std::array<T, N> slots_{};
  std::size_t start_ = 0;
  std::size_t size_ = 0;
};

}  // namespace lq
