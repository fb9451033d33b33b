#pragma once
// A value or the typed error that prevented it: what synchronous operations return instead of
// throwing (no exception crosses a queue). Result<void, E> is success or an error.
//
// A result is made from its value, from its error, from anything only the error type can be
// made from (an error code, say), or from failure(error) where the value and error types could
// be confused.

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace lq {

template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> failure(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) requires(!std::is_same_v<T, E>) : state_(std::in_place_index<1>, std::move(error)) {}
  template <class G>
  requires(std::is_constructible_v<E, G> && !std::is_constructible_v<T, G> &&
           !std::is_same_v<std::decay_t<G>, E> && !std::is_same_v<std::decay_t<G>, Result>)
  Result(G&& error) : state_(std::in_place_index<1>, E(std::forward<G>(error))) {}
  template <class G>
  requires std::is_constructible_v<E, G> Result(Failure<G> failed)
      : state_(std::in_place_index<1>, E(std::move(failed.error))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok().
  T& value() & { return *valuePointer(); }
  const T& value() const& { return *valuePointer(); }
  T&& value() && { return std::move(*valuePointer()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return valuePointer(); }
  const T* operator->() const { return valuePointer(); }

  // REQUIRES: !ok().
  const E& error() const {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }

 private:
  T* valuePointer() {
    assert(ok());
    return std::get_if<0>(&state_);
  }
  const T* valuePointer() const {
    assert(ok());
    return std::get_if<0>(&state_);
  }

  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;  // success
  Result(E error) : error_(std::move(error)) {}
  template <class G>
  requires(std::is_constructible_v<E, G> && !std::is_same_v<std::decay_t<G>, E> &&
           !std::is_same_v<std::decay_t<G>, Result>)
  Result(G&& error) : error_(E(std::forward<G>(error))) {}
  template <class G>
  requires std::is_constructible_v<E, G> Result(Failure<G> failed) : error_(E(std::move(failed.error))) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  const E& error() const {
    assert(!ok());
    return *error_;
  }
  bool operator==(const Result& other) const requires std::equality_comparable<E> { return error_ == other.error_; }

 private:
  std::optional<E> error_;
};

}  // namespace lq
