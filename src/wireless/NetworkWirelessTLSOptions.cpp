#include "wireless/NetworkWirelessTLSOptions.h"

namespace lq {

Result<std::shared_ptr<const net::TlsOptions>, NetworkWirelessRuntimeError> NetworkWirelessTLSOptions::make(
    const TLSIdentity& identity, DecisionFunction verify, std::shared_ptr<SerialQueue> queue,
    RejectionCallback onVerificationRejected) {
  auto options = std::make_shared<net::TlsOptions>();
  options->minimumVersion = net::kTlsVersion13;
  options->maximumVersion = net::kTlsVersion13;
  options->peerAuthenticationRequired = true;
  options->sessionTicketsEnabled = false;
  options->sessionResumptionEnabled = false;
  options->earlyDataEnabled = false;

  options->localIdentity = net::TlsIdentity::make(identity.certificate(), identity.privateKey());
  if (!options->localIdentity) return failure(NetworkWirelessRuntimeError::invalidIdentity);

  options->verifyQueue = std::move(queue);
  options->verify = [verify = std::move(verify),
                     onVerificationRejected = std::move(onVerificationRejected)](const std::vector<Bytes>& chain) {
    // No chain evaluation against system anchors: the decision function alone decides.
    std::optional<Bytes> leaf = leafCredential(chain);
    if (!leaf) return false;
    bool accepted = verify && verify(*leaf);
    if (!accepted && onVerificationRejected) onVerificationRejected();
    return accepted;
  };
  return std::shared_ptr<const net::TlsOptions>(std::move(options));
}

std::optional<Bytes> NetworkWirelessTLSOptions::leafCredential(const std::vector<Bytes>& certificateChain) {
  if (certificateChain.empty()) return std::nullopt;
  return certificateChain.front();
}

std::optional<Bytes> NetworkWirelessTLSOptions::leafCredential(const net::Connection& connection) {
  auto metadata = connection.tlsMetadata();
  if (!metadata) return std::nullopt;
  return leafCredential(metadata->peerCertificateChain());
}

bool NetworkWirelessTLSOptions::negotiatedRequiredProfile(const net::Connection& connection) {
  auto metadata = connection.tlsMetadata();
  return metadata && metadata->negotiatedProtocolVersion() == net::kTlsVersion13 && !metadata->earlyDataAccepted();
}

}  // namespace lq
