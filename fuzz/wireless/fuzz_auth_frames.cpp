// Arbitrary bytes into the decoders of the in-TLS authentication frames and display names.
// Checks the invariants: a decoded name is normalized, never longer than the length byte can
// say, and survives framing and decoding unchanged.

#include <cstddef>
#include <cstdint>

#include "platform/Bytes.h"
#include "wireless/NetworkWirelessMutualAuthentication.h"

using lq::ByteView;
using Auth = lq::NetworkWirelessMutualAuthentication;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteView input(data, size);
  for (auto kind : {Auth::MessageKind::appHello, Auth::MessageKind::helperHello, Auth::MessageKind::handoverOffer,
                    Auth::MessageKind::handoverReady, Auth::MessageKind::handoverCommit}) {
    // Only exactly four bytes can be a header.
    if (Auth::displayNameLength(input, kind) && size != Auth::kHeaderLength) __builtin_trap();
    auto length = Auth::displayNameLength(input.first(std::min(size, Auth::kHeaderLength)), kind);
    if (length && *length > Auth::kMaximumDisplayNameLength) __builtin_trap();
  }

  // Name bytes as a hello would carry them after its header.
  ByteView nameBytes = size > 4 ? input.subspan(4) : input;
  if (auto name = Auth::decodeDisplayName(nameBytes)) {
    if (name->empty() || name->size() > Auth::kMaximumDisplayNameLength) __builtin_trap();
    if (Auth::normalizedDisplayName(*name) != *name) __builtin_trap();
    lq::Bytes frame = Auth::frame(Auth::MessageKind::appHello, *name);
    auto length = Auth::displayNameLength(ByteView(frame).first(4), Auth::MessageKind::appHello);
    if (!length || *length != name->size() || frame.size() != 4 + *length) __builtin_trap();
    if (Auth::decodeDisplayName(ByteView(frame).subspan(4)) != name) __builtin_trap();
  }

  // Any text through the rule directly.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto normalized = Auth::normalizedDisplayName(text)) {
    if (normalized->size() > Auth::kMaximumDisplayNameLength) __builtin_trap();
    if (Auth::normalizedDisplayName(*normalized) != normalized) __builtin_trap();
  }
  return 0;
}
