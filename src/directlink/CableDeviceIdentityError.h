#pragma once
// Errors of the cable device-identity exchange, and the result type its operations return.

#include <cassert>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

namespace lq {

struct CableDeviceIdentityError {
  // Declaration order is part of the contract. The helper raises randomFailure, invalidField,
  // invalidFrame, unsupportedVersion, unexpectedMessage, publicKeyUnavailable and
  // verificationFailed; the others belong to the App's own key operations.
  enum class Code {
    randomFailure,
    invalidField,
    invalidFrame,
    unsupportedVersion,
    unexpectedMessage,
    publicKeyUnavailable,
    signatureFailed,
    verificationFailed,
    identityNotFound,
    identityTemporarilyUnavailable,
    identityCreationNotAllowed,
  };

  Code code;
  std::int32_t status = 0;  // the random source's status, for randomFailure only

  static CableDeviceIdentityError randomFailure(std::int32_t status) { return {Code::randomFailure, status}; }

  bool operator==(const CableDeviceIdentityError&) const = default;
};

// The case name, for log lines.
std::string_view rawValue(CableDeviceIdentityError::Code code);

// Either a value or an error.
template <class T>
class [[nodiscard]] CableDeviceIdentityResult {
 public:
  CableDeviceIdentityResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  CableDeviceIdentityResult(CableDeviceIdentityError error) : v_(std::in_place_index<1>, error) {}
  CableDeviceIdentityResult(CableDeviceIdentityError::Code code)
      : v_(std::in_place_index<1>, CableDeviceIdentityError{code}) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  CableDeviceIdentityError error() const {
    assert(!ok());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, CableDeviceIdentityError> v_;
};

}  // namespace lq
