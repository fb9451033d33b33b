#pragma once
// Small helpers the coordinator's translation units share.

#include <memory>

#include "platform/Bytes.h"
#include "wireless/AuthenticatedOrderedByteStream.h"

namespace lq::devices_detail {

inline Bytes copyOf(ByteView bytes) { return Bytes(bytes.begin(), bytes.end()); }

// A stream kept as standby watches for its end; one taken into use (or given up) stops that.
inline void stopStandbyMonitoring(const std::shared_ptr<AuthenticatedOrderedByteStream>& stream) {
  if (auto* monitoring = dynamic_cast<StandbyStreamTerminationMonitoring*>(stream.get()))
    monitoring->stopStandbyTerminationMonitoring();
}

}  // namespace lq::devices_detail
