#include "pairing/PairingSecurityProfile.h"

#include "platform/net/Connection.h"
#include "wireless/NetworkWirelessTLSOptions.h"

namespace lq {

std::optional<Bytes> PairingSecurityProfile::exporter(const net::Connection& connection,
                                                      const PairingTranscript& transcript) {
  if (!NetworkWirelessTLSOptions::negotiatedRequiredProfile(connection)) return std::nullopt;
  if (!transcript.hasValidRoleBinding()) return std::nullopt;
  const Bytes context = transcript.canonicalBytes();
  auto metadata = connection.tlsMetadata();
  if (!metadata) return std::nullopt;
  return metadata->exportKeyingMaterial(kExporterLabel, context, kExporterSecretLength);
}

std::optional<std::string> PairingSecurityProfile::displaySAS(ByteView exporterSecret) {
  constexpr std::size_t kShownBytes = 5;
  if (exporterSecret.size() < kShownBytes) return std::nullopt;
  const std::string digits = toHex(exporterSecret.first(kShownBytes), /*upper=*/true);
  return digits.substr(0, 5) + "-" + digits.substr(5);
}

}  // namespace lq
