#pragma once
// Callbacks that outlive a call hold their owner weakly and do nothing once it is gone.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace lq {

// Returns a callable that, while `owner` lives, calls f(owner&, args...); afterwards it does
// nothing.
template <class T, class F>
auto weakCallback(const std::shared_ptr<T>& owner, F f) {
  return [weak = std::weak_ptr<T>(owner), f = std::move(f)](auto&&... args) mutable {
    if (auto strong = weak.lock()) std::invoke(f, *strong, std::forward<decltype(args)>(args)...);
  };
}

// As weakCallback, but returns f's result, or `fallback` once the owner is gone.
template <class T, class R, class F>
auto weakCallbackOr(const std::shared_ptr<T>& owner, R fallback, F f) {
  return [weak = std::weak_ptr<T>(owner), fallback = std::move(fallback), f = std::move(f)](auto&&... args) mutable -> R {
    if (auto strong = weak.lock()) return std::invoke(f, *strong, std::forward<decltype(args)>(args)...);
    return fallback;
  };
}

}  // namespace lq
