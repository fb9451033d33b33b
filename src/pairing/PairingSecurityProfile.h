#pragma once
// The short security code (SAS) both devices show during pairing, derived from the TLS 1.3
// exporter of the ceremony's connection with the transcript's canonical bytes as context.
// Stateless; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/PairingTranscript.h"
#include "platform/Bytes.h"

namespace lq {

namespace net {
class Connection;
}

struct PairingSecurityProfile {
  // The exporter label: 33 ASCII bytes that the App uses too (RFC 8446 section 7.5).
  static constexpr std::string_view kExporterLabel = "EXPORTER-Lumiquill-Pairing-SAS-v1";
  static_assert(kExporterLabel.size() == 33);
  // Bytes of keying material asked of the exporter.
  static constexpr std::size_t kExporterSecretLength = 32;

  // Keying material for the security code: the connection's TLS exporter with
  // `kExporterLabel` and the transcript's canonical bytes as context, 32 bytes asked. None,
  // without asking TLS, unless the connection negotiated TLS 1.3 without early data and the
  // transcript's role binding is valid; none when the connection has no TLS metadata or TLS
  // gives nothing.
  static std::optional<Bytes> exporter(const net::Connection& connection, const PairingTranscript& transcript);

  // The first five bytes as ten upper-case hexadecimal digits, in byte order, split 5-5 by a
  // hyphen ("1A2B3-C4D5E"); later bytes are not shown. Nothing for fewer than five bytes.
  static std::optional<std::string> displaySAS(ByteView exporterSecret);
};

}  // namespace lq
