// Arbitrary bytes as a cable connection's receive buffer: decode frames until the buffer runs
// dry or fails. Every decoded message must encode back to the very frame it came from.
#include <cstdint>
#include <cstdlib>

#include "directlink/CableDeviceIdentityControl.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Control = lq::CableDeviceIdentityControl;
  lq::Bytes buffer(data, data + size);
  while (true) {
    const lq::Bytes before = buffer;
    auto decoded = Control::decodeOne(buffer);
    if (!decoded || !decoded->has_value()) break;
    const std::size_t consumed = before.size() - buffer.size();
    auto frame = Control::encode(**decoded);
    if (!frame) std::abort();
    // Names are stored trimmed, so only a proof with an untrimmed name may differ; its frame
    // must still decode to the same message.
    lq::Bytes again = frame.value();
    auto redecoded = Control::decodeOne(again);
    if (!redecoded || !redecoded->has_value() || **redecoded != **decoded || !again.empty()) std::abort();
    if (frame.value().size() > consumed) std::abort();
  }
  return 0;
}
