#pragma once
// Success, or the typed error that prevented it: what the event sink and the safe input engine
// return instead of throwing.

#include <cassert>
#include <optional>

namespace lq {

template <class Error>
class [[nodiscard]] InputResult {
 public:
  InputResult() = default;  // success
  InputResult(Error error) : error_(error) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok().
  Error error() const {
    assert(!ok());
    return *error_;
  }
  bool operator==(const InputResult&) const = default;

 private:
  std::optional<Error> error_;
};

}  // namespace lq
