#pragma once
// How the connection that carries a pairing ceremony was set up, and the two ends' roles.
// Both travel as one byte in the hello and in the transcript.

#include <cstdint>
#include <optional>

namespace lq {

enum class PairingBootstrap : std::uint8_t {
  qr = 1,             // QR code of the pairing window
  cableAssisted = 2,  // cable-assisted pairing listener
  recovery = 3,       // wireless recovery listener
};

enum class PairingEndpointRole : std::uint8_t {
  app = 1,
  helper = 2,
};

constexpr std::uint8_t rawValue(PairingBootstrap bootstrap) { return static_cast<std::uint8_t>(bootstrap); }
constexpr std::uint8_t rawValue(PairingEndpointRole role) { return static_cast<std::uint8_t>(role); }

// Nothing for any other byte.
constexpr std::optional<PairingBootstrap> pairingBootstrapFromRawValue(std::uint8_t raw) {
  if (raw < 1 || raw > 3) return std::nullopt;
  return static_cast<PairingBootstrap>(raw);
}
constexpr std::optional<PairingEndpointRole> pairingEndpointRoleFromRawValue(std::uint8_t raw) {
  if (raw < 1 || raw > 2) return std::nullopt;
  return static_cast<PairingEndpointRole>(raw);
}

}  // namespace lq
