#include "support/TestAppPairing.h"

#include <array>
#include <charconv>

#include "identity/TLSIdentity.h"
#include "pairing/CablePairingBootstrapWire.h"
#include "pairing/PairingWireCodec.h"

namespace lq::testing {

namespace {

using Message = PairingWireMessage;

// The value of the query item `name` at the front of `query`, which then moves past it and its
// "&"; nothing when the front item has another name.
std::optional<std::string_view> takeItem(std::string_view& query, std::string_view name, bool last) {
  if (!query.starts_with(name) || query.substr(name.size()).empty() || query[name.size()] != '=') return std::nullopt;
  query.remove_prefix(name.size() + 1);
  const std::size_t end = query.find('&');
  if (last != (end == std::string_view::npos)) return std::nullopt;
  std::string_view value = query.substr(0, end);
  query.remove_prefix(last ? query.size() : end + 1);
  return value;
}

std::optional<Bytes> base64UrlOfLength(std::optional<std::string_view> text, std::size_t length) {
  if (!text) return std::nullopt;
  auto bytes = base64UrlDecode(*text);
  if (!bytes || bytes->size() != length || base64UrlEncode(*bytes) != *text) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<PairingQRCode> parsePairingURL(std::string_view url) {
  constexpr std::string_view prefix = "lumiquill://pair?";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::string_view query = url.substr(prefix.size());
  auto version = takeItem(query, "v", false);
  auto window = base64UrlOfLength(takeItem(query, "w", false), PairingQRCode::kWindowIDLength);
  auto expiry = takeItem(query, "e", false);
  auto fingerprint = base64UrlOfLength(takeItem(query, "m", false), PairingQRCode::kFingerprintLength);
  auto nonce = base64UrlOfLength(takeItem(query, "n", true), PairingQRCode::kNonceLength);
  if (!version || *version != "1" || !window || !expiry || !fingerprint || !nonce || !query.empty())
    return std::nullopt;
  std::uint64_t seconds = 0;
  const char* end = expiry->data() + expiry->size();
  auto parsed = std::from_chars(expiry->data(), end, seconds);
  if (expiry->empty() || parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return PairingQRCode{std::move(*window), Date::fromUnixSeconds(static_cast<double>(seconds)), std::move(*fingerprint),
                       std::move(*nonce)};
}

std::unique_ptr<TestAppPairing> TestAppPairing::connect(const net::HostPort& helper,
                                                        const net::testing::TestCredential& credential,
                                                        const PairingQRCode& bootstrap, PairingBootstrap kind,
                                                        Timeout timeout, std::string* error) {
  return connectWith(
      [&](const TestAppConnection::Options& options) {
        return TestAppConnection::connect(helper, options, timeout, error);
      },
      credential, bootstrap, kind, error);
}

std::unique_ptr<TestAppPairing> TestAppPairing::connectOverChannel(int fd,
                                                                   const net::testing::TestCredential& credential,
                                                                   const PairingQRCode& bootstrap,
                                                                   PairingBootstrap kind, Timeout timeout,
                                                                   std::string* error) {
  return connectWith(
      [&](const TestAppConnection::Options& options) {
        return TestAppConnection::connectOverChannel(fd, options, 16384, timeout, error);
      },
      credential, bootstrap, kind, error);
}

std::unique_ptr<TestAppPairing> TestAppPairing::connectWith(const Connector& connector,
                                                            const net::testing::TestCredential& credential,
                                                            const PairingQRCode& bootstrap, PairingBootstrap kind,
                                                            std::string* error) {
  auto ownFingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential.certificateDER);
  if (!ownFingerprint) {
    if (error) *error = "the App's certificate has no fingerprint";
    return nullptr;
  }
  TestAppConnection::Options options;
  options.identity = credential.identity;
  // The bootstrap names the helper by the fingerprint of its certificate's key.
  options.verifyHelper = [expected = bootstrap.helperFingerprint](const std::vector<Bytes>& chain) {
    if (chain.empty()) return false;
    auto fingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(chain.front());
    return fingerprint && *fingerprint == expected;
  };
  auto connection = connector(options);
  if (!connection) return nullptr;
  return std::make_unique<TestAppPairing>(Private{}, std::move(connection), bootstrap, kind, std::move(*ownFingerprint),
                                          credential.certificateDER);
}

std::unique_ptr<TestAppPairing> TestAppPairing::connectForBootstrapFrame(const net::HostPort& helper,
                                                                         const net::testing::TestCredential& credential,
                                                                         PairingBootstrap kind, Timeout timeout,
                                                                         std::string* error) {
  auto refuse = [error](const char* reason) -> std::unique_ptr<TestAppPairing> {
    if (error) *error = reason;
    return nullptr;
  };
  auto ownFingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(credential.certificateDER);
  if (!ownFingerprint) return refuse("the App's certificate has no fingerprint");
  TestAppConnection::Options options;
  options.identity = credential.identity;
  auto connection = TestAppConnection::connect(helper, options, timeout, error);
  if (!connection) return nullptr;
  auto header = connection->receive(CablePairingBootstrapWire::kHeaderLength, timeout);
  if (!header) return refuse("the helper closed the connection before its bootstrap frame");
  auto length = CablePairingBootstrapWire::payloadLength(*header);
  if (!length) return refuse("not the header of a bootstrap frame");
  auto payload = connection->receive(*length, timeout);
  if (!payload) return refuse("the bootstrap frame ended early");
  Bytes frame = std::move(*header);
  frame.insert(frame.end(), payload->begin(), payload->end());
  auto url = CablePairingBootstrapWire::decode(frame);
  auto bootstrap = url ? parsePairingURL(*url) : std::nullopt;
  if (!bootstrap) return refuse("the bootstrap frame holds no pairing URL");
  // Only now does the App know whom it talks to: the helper the bootstrap names.
  const auto chain = connection->helperCertificateChain();
  bool namedHelper = false;
  if (!chain.empty()) {
    auto helperFingerprint = ProductionTLSIdentityManager::canonicalPeerFingerprint(chain.front());
    namedHelper = helperFingerprint && *helperFingerprint == bootstrap->helperFingerprint;
  }
  if (!namedHelper) return refuse("the helper's certificate does not have the bootstrap's fingerprint");
  return std::make_unique<TestAppPairing>(Private{}, std::move(connection), *bootstrap, kind,
                                          std::move(*ownFingerprint), credential.certificateDER);
}

TestAppPairing::TestAppPairing(Private, std::unique_ptr<TestAppConnection> connection, const PairingQRCode& bootstrap,
                               PairingBootstrap kind, Bytes appFingerprint, Bytes credential)
    : connection_(std::move(connection)), bootstrap_(bootstrap), credential_(std::move(credential)) {
  transcript_.bootstrap = kind;
  transcript_.windowID = bootstrap.windowID;
  transcript_.nonce = bootstrap.nonce;
  transcript_.appFingerprint = std::move(appFingerprint);
  transcript_.helperFingerprint = bootstrap.helperFingerprint;
  transcript_.appRole = PairingEndpointRole::app;
  transcript_.helperRole = PairingEndpointRole::helper;
}

std::optional<std::string> TestAppPairing::securityCode() const {
  auto secret = connection_->exportKeyingMaterial(kExporterLabel, transcript_.canonicalBytes(), 32);
  if (!secret || secret->size() < 5) return std::nullopt;
  const std::string digits = toHex(ByteView(secret->data(), 5), true);
  return digits.substr(0, 5) + "-" + digits.substr(5);
}

bool TestAppPairing::sendHello() { return send(Message::ClientHello{transcript_, credential_}); }

bool TestAppPairing::send(const PairingWireMessage& message) {
  auto frame = PairingWireCodec::encode(message);
  return frame && connection_->send(*frame);
}

std::optional<PairingWireMessage> TestAppPairing::receive(Timeout timeout) {
  auto prefix = connection_->receive(PairingWireCodec::kLengthPrefixSize, timeout);
  if (!prefix) return std::nullopt;
  const std::uint32_t length = loadU32(prefix->data());
  if (length > PairingWireCodec::kMaximumBodyLength) return std::nullopt;
  auto body = connection_->receive(length, timeout);
  if (!body) return std::nullopt;
  Bytes frame = std::move(*prefix);
  frame.insert(frame.end(), body->begin(), body->end());
  auto message = PairingWireCodec::decode(frame);
  if (!message) return std::nullopt;
  return std::move(*message);
}

TestAppPairing::Outcome TestAppPairing::pair(bool userConfirms, const std::optional<std::string>& displayName,
                                             Timeout timeout, const std::function<void(const std::string&)>& showCode) {
  Outcome outcome;
  auto stop = [&outcome](const char* step) {
    outcome.stoppedAt = step;
    return outcome;
  };
  if (!sendHello()) return stop("hello");
  // The helper says its code is on screen; the App shows its own.
  if (!receiveOnly<Message::ServerSASReady>(timeout)) return stop("serverSASReady");
  outcome.securityCode = securityCode();
  if (!outcome.securityCode) return stop("securityCode");
  if (showCode) showCode(*outcome.securityCode);
  if (!send(Message::AppSASReady{})) return stop("appSASReady");
  if (!send(Message::AppConfirmation{userConfirms})) return stop("appConfirmation");
  if (!userConfirms) {
    outcome.end = End::appRefused;
    return outcome;
  }
  auto allowed = receiveOnly<Message::HelperConfirmation>(timeout);
  if (!allowed) return stop("helperConfirmation");
  if (!allowed->allowed) {
    outcome.end = End::helperRefused;
    return outcome;
  }
  if (!receiveOnly<Message::Prepared>(timeout)) return stop("prepared");
  if (!send(Message::Activate{})) return stop("activate");
  if (!receiveOnly<Message::Activated>(timeout)) return stop("activated");
  if (!send(Message::AppMetadata{displayName})) return stop("appMetadata");
  auto metadata = receiveOnly<Message::HelperMetadata>(timeout);
  if (!metadata) return stop("helperMetadata");
  outcome.helperDisplayName = metadata->displayName;
  if (!send(Message::Acknowledgement{})) return stop("acknowledgement");
  outcome.end = End::paired;
  return outcome;
}

}  // namespace lq::testing
