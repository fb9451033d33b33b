#pragma once
// The App's side of a pairing ceremony, for end-to-end tests and the lq-test-app tool. It reads
// the bootstrap from the pairing URL (as scanned from the QR code or read from a bootstrap
// frame), connects to the helper's pairing listener over TLS 1.3 with its own certificate,
// accepting only a helper whose certificate key has the bootstrap's fingerprint, and runs the
// App's half of the exchange: its hello (the bootstrap's values, its own fingerprint, the roles
// app and helper, and its certificate), the security code from its own end of the TLS
// exporter, its readiness and its user's answer, then `activate`, its metadata and the
// acknowledgement.
//
// Every operation blocks for at most its time-out and answers whether it worked; nothing
// throws. Not thread-safe: one thread drives a ceremony.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pairing/PairingBootstrap.h"
#include "pairing/PairingQRCode.h"
#include "pairing/PairingTranscript.h"
#include "pairing/PairingWireMessage.h"
#include "platform/net/testing/TestIdentity.h"
#include "support/TestAppConnection.h"

namespace lq::testing {

// The bootstrap of a pairing URL ("lumiquill://pair?v=1&w=…&e=…&m=…&n=…"), as the App reads
// it: nothing unless the scheme and host are right, the query has exactly the five items in
// that order, the version is 1, the expiry is a decimal number of seconds and the window
// identifier, fingerprint and nonce are unpadded base64url of 16, 32 and 32 bytes.
std::optional<PairingQRCode> parsePairingURL(std::string_view url);

class TestAppPairing {
 public:
  // The exporter label as the App spells it (the helper's must be the same 33 bytes).
  static constexpr std::string_view kExporterLabel = "EXPORTER-Lumiquill-Pairing-SAS-v1";

  // How a ceremony that the App ran through pair() ended.
  enum class End {
    paired,         // the helper acknowledged every step and the App sent its acknowledgement
    helperRefused,  // the helper's user refused: helperConfirmation with allowed false
    appRefused,     // the App's user said the codes differ (the helper ends without a word)
    failed,         // something else came, or nothing, or the connection closed
  };
  struct Outcome {
    End end = End::failed;
    std::optional<std::string> securityCode;       // the code the App showed, once it had one
    std::optional<std::string> helperDisplayName;  // from the helper's metadata
    std::string stoppedAt;                         // the step that failed, for messages
  };

  // Connects to the pairing listener at `helper` with `credential` for the ceremony that
  // `bootstrap` opens, announced as `kind`. Nothing (reason in `error`) when the connection
  // fails or the helper's certificate key does not have the bootstrap's fingerprint.
  static std::unique_ptr<TestAppPairing> connect(const net::HostPort& helper,
                                                 const net::testing::TestCredential& credential,
                                                 const PairingQRCode& bootstrap,
                                                 PairingBootstrap kind = PairingBootstrap::qr,
                                                 Timeout timeout = kDefaultTimeout, std::string* error = nullptr);
  // The same over the App's end of an L2CAP channel (see TestAppConnection::connectOverChannel).
  static std::unique_ptr<TestAppPairing> connectOverChannel(int fd, const net::testing::TestCredential& credential,
                                                            const PairingQRCode& bootstrap,
                                                            PairingBootstrap kind = PairingBootstrap::qr,
                                                            Timeout timeout = kDefaultTimeout,
                                                            std::string* error = nullptr);

  // Connects to a pairing listener that hands the bootstrap over in a bootstrap frame (the
  // cable-assisted and recovery listeners): over TLS with `credential`, taking the helper's
  // certificate as it comes (the App has no fingerprint to pin yet), reads the "LQCP" frame and
  // its pairing URL and requires the helper's certificate key to have the bootstrap's
  // fingerprint. The ceremony is then announced as `kind`. Nothing (reason in `error`) when the
  // connection fails, the helper closes it before a whole frame (a refused App learns of it
  // here), or the frame, the URL or the fingerprint is wrong.
  static std::unique_ptr<TestAppPairing> connectForBootstrapFrame(const net::HostPort& helper,
                                                                  const net::testing::TestCredential& credential,
                                                                  PairingBootstrap kind,
                                                                  Timeout timeout = kDefaultTimeout,
                                                                  std::string* error = nullptr);

  // The values the App binds: the bootstrap's window, nonce and helper fingerprint, its own
  // fingerprint, roles app and helper.
  const PairingTranscript& transcript() const { return transcript_; }
  // The bootstrap the ceremony answers.
  const PairingQRCode& bootstrap() const { return bootstrap_; }
  // The code the App shows: its own end of the TLS exporter (kExporterLabel, the transcript's
  // canonical bytes, 32 bytes), the first five bytes as 5-5 upper-case hexadecimal digits.
  // Nothing when TLS gives nothing.
  std::optional<std::string> securityCode() const;

  // The whole ceremony as the App runs it: its hello, then, once the helper shows its code,
  // appSASReady and its user's answer `userConfirms`; after the helper's allowance it answers
  // prepared, activated and the helper's metadata with activate, `displayName` and the
  // acknowledgement. `showCode`, when given, sees the App's code as soon as it is shown.
  Outcome pair(bool userConfirms, const std::optional<std::string>& displayName, Timeout timeout = kDefaultTimeout,
               const std::function<void(const std::string&)>& showCode = nullptr);

  // Single steps, for ceremonies that go astray.
  bool sendHello();
  bool send(const PairingWireMessage& message);
  // The next whole message; nothing on a time-out, a close or bytes that do not decode.
  std::optional<PairingWireMessage> receive(Timeout timeout = kDefaultTimeout);
  // The next message when it is a `T`; nothing otherwise.
  template <class T>
  std::optional<T> receiveOnly(Timeout timeout = kDefaultTimeout) {
    auto message = receive(timeout);
    if (const T* wanted = message ? message->as<T>() : nullptr) return *wanted;
    return std::nullopt;
  }

  bool waitForClose(Timeout timeout = kDefaultTimeout) { return connection_->waitForClose(timeout); }
  TestAppConnection& connection() { return *connection_; }

 private:
  struct Private {};
  using Connector = std::function<std::unique_ptr<TestAppConnection>(const TestAppConnection::Options&)>;
  static std::unique_ptr<TestAppPairing> connectWith(const Connector& connector,
                                                     const net::testing::TestCredential& credential,
                                                     const PairingQRCode& bootstrap, PairingBootstrap kind,
                                                     std::string* error);

 public:
  TestAppPairing(Private, std::unique_ptr<TestAppConnection> connection, const PairingQRCode& bootstrap,
                 PairingBootstrap kind, Bytes appFingerprint, Bytes credential);

 private:
  std::unique_ptr<TestAppConnection> connection_;
  PairingQRCode bootstrap_;
  PairingTranscript transcript_;
  Bytes credential_;
};

}  // namespace lq::testing
