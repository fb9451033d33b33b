#pragma once
// Success, or the typed error that prevented it: what the event sink and the safe input engine
// return instead of throwing.

#include "platform/Result.h"

namespace lq {

template <class Error>
using InputResult = Result<void, Error>;

}  // namespace lq
