#pragma once
// Errors of the cable device-identity exchange, and the result type its operations return.

#include <cassert>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

#include "platform/Result.h"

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

  CableDeviceIdentityError(Code code, std::int32_t status = 0) : code(code), status(status) {}

  Code code;
  std::int32_t status = 0;  // the random source's status, for randomFailure only

  static CableDeviceIdentityError randomFailure(std::int32_t status) { return {Code::randomFailure, status}; }

  bool operator==(const CableDeviceIdentityError&) const = default;
};

// The case name, for log lines.
std::string_view rawValue(CableDeviceIdentityError::Code code);

// Either a value or an error (an error code alone will do).
template <class T>
using CableDeviceIdentityResult = Result<T, CableDeviceIdentityError>;

}  // namespace lq
