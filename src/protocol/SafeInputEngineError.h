#pragma once
// Why the safe input engine refused an input operation.

#include <cstdint>
#include <string_view>

namespace lq {

enum class SafeInputEngineError : std::uint8_t {
  inputDisabled,  // input is off, or the sink reported the post-event permission as denied
  sinkFailure,    // any other failure of the event sink
};

// The case name, for logs.
constexpr std::string_view rawValue(SafeInputEngineError error) {
  return error == SafeInputEngineError::inputDisabled ? "inputDisabled" : "sinkFailure";
}

}  // namespace lq
