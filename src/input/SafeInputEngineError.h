#pragma once
// Why the safe input engine refused an input operation.

#include <cstdint>

namespace lq {

enum class SafeInputEngineError : std::uint8_t {
  inputDisabled,  // input is off, or the sink reported the post-event permission as denied
  sinkFailure,    // any other failure of the event sink
};

}  // namespace lq
