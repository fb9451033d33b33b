// The cable connector driven by arbitrary bytes on virtual time: each byte chooses an event
// (a browse result set, a connection state or path, an App's chunk — an honest or forged proof,
// input frames, raw bytes, the end of the stream —, send behaviour, a selection, stop and
// start, the passing of time) and its arguments. After every event the connector must hold:
// at most 7 standby probes and every connection it no longer tracks cancelled; input posted
// only while the proven, selected App's session runs; each route disconnected at most once and
// only after it connected; nothing held and no owner token once no session runs.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "directlink/HelperNetworkDirectLinkConnector.h"
#include "input/testing/RecordingInputEventSink.h"
#include "input/testing/SampleHelperInformation.h"
#include "platform/Logger.h"
#include "platform/crypto/P256.h"
#include "platform/crypto/Sha256.h"
#include "platform/directlink/FakeDirectLinkProbe.h"
#include "platform/net/testing/ScriptedBrowser.h"
#include "platform/net/testing/ScriptedConnection.h"
#include "platform/testing/VirtualTime.h"
#include "protocol/LumiquillProtocolCodec.h"

namespace {

using namespace lq;
using Control = CableDeviceIdentityControl;
using net::testing::ScriptedBrowser;
using net::testing::ScriptedConnection;

void check(bool condition) {
  if (!condition) std::abort();
}

// Three Apps, made once: key generation is slow next to everything else here.
struct App {
  crypto::P256PrivateKey key;
  Bytes publicKey;
  Bytes identity;
};
const std::array<App, 3>& apps() {
  static const std::array<App, 3> made = [] {
    auto one = [] {
      auto key = *crypto::P256PrivateKey::generate();
      Bytes pub(key.publicKeyX963().begin(), key.publicKeyX963().end());
      return App{key, pub, crypto::toBytes(crypto::sha256(pub))};
    };
    return std::array<App, 3>{one(), one(), one()};
  }();
  return made;
}

struct Endpoint {
  std::string name;
  std::string interface;
  int app;
};
const std::array<Endpoint, 10> kEndpoints{{
    {"A", "enx1", 0},
    {"B", "enx1", 1},
    {"C", "enx1", 2},
    {"D", "enx2", 0},
    {"E", "enx2", 1},
    {"F", "enx1", 1},
    {"G", "enx2", 2},
    {"H", "eth0", 0},
    {"I", "enx1", 2},
    {"J", "enx2", 0},
}};

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  Bytes bytes(std::size_t n) {
    Bytes out;
    while (n-- > 0 && !empty()) out.push_back(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class Harness {
 public:
  Harness() {
    probe_->prove("enx1");
    probe_->prove("enx2");
    HelperTransportConnectorCallbacks callbacks;
    callbacks.prepareForCableOwnership = [] {};
    callbacks.verifiedCableDidConnect = [this](const Uuid& route) {
      check(!verified_.contains(route));
      verified_[route] = false;
    };
    callbacks.verifiedCableDidDisconnect = [this](const Uuid& route) {
      auto it = verified_.find(route);
      check(it != verified_.end() && !it->second);  // connected before, disconnected once
      it->second = true;
    };
    callbacks.authenticatedCableDidConnect = [this](const Uuid& route, const Bytes& id, const std::string&) {
      check(id.size() == 32 && !authenticated_.contains(route));
      authenticated_[route] = false;
      if (acceptPolicy_ == 1) return true;
      if (acceptPolicy_ == 2) return false;
      if (!coordinatorSelection_) coordinatorSelection_ = id;
      return coordinatorSelection_ == id;
    };
    callbacks.authenticatedCableDidDisconnect = [this](const Uuid& route, const Bytes&) {
      auto it = authenticated_.find(route);
      check(it != authenticated_.end() && !it->second);
      it->second = true;
    };
    callbacks.supportedCapabilitiesProvider = [] { return std::uint64_t{0x721F}; };

    HelperDirectLinkConnectorEnvironment environment;
    environment.queue = queue_;
    environment.clock = &scheduler_.clock();
    environment.probe = probe_;
    environment.makeBrowser = [this](net::BrowseDescriptor d, net::Parameters p) {
      browsers_.push_back(std::make_shared<ScriptedBrowser>(std::move(d), std::move(p)));
      return browsers_.back();
    };
    environment.makeConnection = [this](net::Endpoint endpoint, net::Parameters) {
      auto c = std::make_shared<ScriptedConnection>(endpoint);
      connections_.push_back(c);
      return c;
    };
    environment.helperInformation = [] { return testing::sampleHelperInformation(); };
    environment.supportDiagnostics = std::make_shared<SupportDiagnostics>();
    sink_->setSendHook([this](const InputSinkEvent& event) {
      // Input comes only from the session of the proven identity that is selected (releasing
      // what is held may happen on the way out).
      const auto* button = event.as<InputSinkEvent::Button>();
      if (button && !button->pressed) return;
      auto s = connector_->inspect();
      check(s.hasSession && s.authenticatedIdentity && s.authenticatedIdentity == s.selectedIdentity);
      check(s.inputOwnerToken && owner_->token() == s.inputOwnerToken);
    });
    connector_ = HelperNetworkDirectLinkConnector::make(engine_, std::nullopt, owner_, callbacks, environment);
  }

  void run(Input& in) {
    connector_->start();
    scheduler_.runUntilIdle();
    for (int steps = 0; steps < 400 && !in.empty(); ++steps) {
      step(in);
      scheduler_.runUntilIdle();
      checkInvariants();
    }
    connector_->stop(nullptr);
    scheduler_.advance(std::chrono::seconds(10));
    checkInvariants();
    auto s = connector_->inspect();
    check(!s.hasPrimary && s.standbyProbes.empty());
    for (const auto& c : connections_) check(c->cancelCount() > 0 || !c->isStarted());
  }

 private:
  ScriptedConnection* pick(Input& in) {
    if (connections_.empty()) return nullptr;
    return connections_[in.byte() % connections_.size()].get();
  }
  static const Endpoint* endpointOf(const ScriptedConnection& c) {
    const std::string name = std::get<net::ServiceEndpoint>(c.endpoint()).name;
    for (const auto& e : kEndpoints)
      if (e.name == name) return &e;
    return nullptr;
  }
  static net::Path path(const std::string& interface, int variant) {
    net::Path p;
    p.status = variant == 3 ? net::PathStatus::unsatisfied : net::PathStatus::satisfied;
    p.availableInterfaces = {{interface, net::InterfaceType::wiredEthernet, 7}};
    p.usedInterfaceTypes = {net::InterfaceType::wiredEthernet};
    if (variant == 1) p.usedInterfaceTypes.insert(net::InterfaceType::wifi);
    if (variant != 2) {
      p.localEndpoint = net::HostPort{"169.254.0.1", 1, std::nullopt};
      p.remoteEndpoint = net::HostPort{"169.254.0.2", 2, std::nullopt};
    }
    return p;
  }

  // An honest or forged proof of the endpoint's App for the challenge sent on `c`.
  Bytes proof(const ScriptedConnection& c, int variant) {
    const Endpoint* e = endpointOf(c);
    auto sent = c.sentContents();
    if (!e || sent.empty()) return {};
    Bytes buffer = sent.front();
    auto decoded = Control::decodeOne(buffer);
    if (!decoded || !decoded->has_value()) return {};
    const auto* challenge = std::get_if<Control::Challenge>(&**decoded);
    if (!challenge) return {};
    const App& app = apps()[static_cast<std::size_t>(e->app)];
    const App& signer = variant == 1 ? apps()[static_cast<std::size_t>(e->app + 1) % 3] : app;
    auto transcript = Control::transcript(*challenge, 9, app.publicKey);
    auto signature = signer.key.signEcdsaSha256Der(*transcript);
    auto made = Control::Proof::make(9, app.publicKey, *signature, std::nullopt);
    auto frame = Control::encode(*made);
    Bytes out = *frame;
    if (variant == 2) out.push_back(0);
    return out;
  }

  Bytes inputFrame(std::uint8_t kind) {
    LumiquillProtocolMessage m;
    switch (kind % 6) {
      case 0: m = LumiquillHello{0x7BFF, 4096, 1000}; break;
      case 1: m = LumiquillPointerDelta{512, -256}; break;
      case 2: m = LumiquillButtonState{1, 1, 1}; break;
      case 3: m = LumiquillButtonState{0, 1, 1}; break;
      case 4: m = LumiquillPing{7}; break;
      default: m = LumiquillDisconnect{0, 0}; break;
    }
    auto encoded = LumiquillProtocolCodec::encode({0x5EED, ++sequence_, 1000, m});
    return encoded ? *encoded : Bytes{};
  }

  void step(Input& in) {
    switch (in.byte() % 10) {
      case 0: {  // a result set
        std::uint16_t mask = static_cast<std::uint16_t>(in.byte() | (in.byte() << 8));
        std::vector<net::BrowseResult> results;
        for (std::size_t i = 0; i < kEndpoints.size(); ++i)
          if (mask & (1u << i))
            results.push_back({net::ServiceEndpoint{kEndpoints[i].name, "_lumiquill._tcp", "local.", std::nullopt},
                               {{kEndpoints[i].interface, net::InterfaceType::wiredEthernet, 7}}});
        if (!browsers_.empty()) browsers_.back()->deliver(results);
        return;
      }
      case 1: {  // a connection state
        auto* c = pick(in);
        if (!c) return;
        const Endpoint* e = endpointOf(*c);
        std::uint8_t kind = in.byte();
        switch (kind % 6) {
          case 0:
            c->setPath(path(e ? e->interface : "enx1", kind / 6 % 4));
            c->moveTo(net::ConnectionState::ready());
            break;
          case 1: c->moveTo(net::ConnectionState::waiting(net::NetError::posix(EHOSTUNREACH))); break;
          case 2: c->moveTo(net::ConnectionState::failed(net::NetError::posix(ECONNRESET))); break;
          case 3: c->moveTo(net::ConnectionState::cancelled()); break;
          case 4: c->moveTo(net::ConnectionState::preparing()); break;
          default:
            c->setPath(path(e ? e->interface : "enx1", 0));
            c->moveTo(net::ConnectionState::ready());
            break;
        }
        return;
      }
      case 2: {  // a path update
        auto* c = pick(in);
        if (!c) return;
        const Endpoint* e = endpointOf(*c);
        c->setPath(path(e ? e->interface : "enx1", in.byte() % 4), true);
        return;
      }
      case 3:
      case 4: {  // a chunk from the App
        auto* c = pick(in);
        if (!c || c->pendingReceiveCount() == 0) return;
        std::uint8_t kind = in.byte();
        net::ReceiveResult r;
        switch (kind % 7) {
          case 0:
          case 1: r.content = proof(*c, kind % 7 == 1 ? (kind / 7) % 3 : 0); break;
          case 2:
          case 3: r.content = inputFrame(in.byte()); break;
          case 4: r.content = in.bytes(in.byte() % 64); break;
          case 5: r.isComplete = true; break;
          default: r.error = net::NetError::posix(ECONNRESET); break;
        }
        c->completeReceive(r);
        return;
      }
      case 5: {  // sends
        auto* c = pick(in);
        if (!c) return;
        switch (in.byte() % 4) {
          case 0: c->holdSends(true); break;
          case 1:
            c->holdSends(false);
            c->releaseSends();
            break;
          case 2: c->setSendError(net::NetError::posix(EPIPE)); break;
          default: c->setSendError(std::nullopt); break;
        }
        return;
      }
      case 6: {  // a selection
        std::uint8_t which = in.byte();
        std::optional<Bytes> id;
        if (which % 5 < 3) id = apps()[which % 5].identity;
        if (which % 5 == 3) id = Bytes(32, which);
        coordinatorSelection_ = id;
        connector_->selectDeviceIdentity(id);
        return;
      }
      case 7: {  // stop or start
        if (in.byte() % 2)
          connector_->stop(nullptr);
        else
          connector_->start();
        return;
      }
      case 8:  // time
        scheduler_.advance(std::chrono::milliseconds(25 * (in.byte() + 1)));
        return;
      default: {  // the coordinator's answer, or the browser's state
        std::uint8_t b = in.byte();
        if (b % 4 < 3)
          acceptPolicy_ = b % 4;
        else if (!browsers_.empty())
          browsers_.back()->moveTo(
              {b & 4 ? net::BrowserState::Kind::failed : net::BrowserState::Kind::ready, std::nullopt});
        return;
      }
    }
  }

  void checkInvariants() {
    auto s = connector_->inspect();
    check(s.standbyProbes.size() <= HelperNetworkDirectLinkConnector::maximumStandbyProbes);
    std::size_t live = 0;
    for (const auto& c : connections_) live += c->isStarted() && c->cancelCount() == 0 ? 1 : 0;
    // The primary and the probes; everything else was cancelled when it was let go. (A failed
    // or cancelled state reported by the peer is followed by the connector's own cancel.)
    check(live <= (s.hasPrimary ? 1 : 0) + s.standbyProbes.size());
    if (!s.hasSession) {
      check(!s.inputOwnerToken && !owner_->token());
      check(sink_->pressedButtons().empty() && engine_->heldButtonsEmpty());
    }
    check(s.pendingResponses <= HelperNetworkDirectLinkConnector::maximumQueuedFrames);
  }

  testing::VirtualScheduler scheduler_;
  std::shared_ptr<testing::VirtualQueue> queue_ = scheduler_.makeQueue("Lumiquill.Helper.DirectLink");
  std::shared_ptr<directlink::FakeDirectLinkProbe> probe_ = std::make_shared<directlink::FakeDirectLinkProbe>();
  std::shared_ptr<testing::RecordingInputEventSink> sink_ = std::make_shared<testing::RecordingInputEventSink>();
  std::shared_ptr<SafeInputEngine> engine_ = std::make_shared<SafeInputEngine>(sink_, true, nullptr);
  std::shared_ptr<HelperCurrentInputOwner> owner_ = std::make_shared<HelperCurrentInputOwner>();
  std::vector<std::shared_ptr<ScriptedBrowser>> browsers_;
  std::vector<std::shared_ptr<ScriptedConnection>> connections_;
  std::map<Uuid, bool> verified_;       // route → disconnected
  std::map<Uuid, bool> authenticated_;  // route → disconnected
  std::optional<Bytes> coordinatorSelection_;
  int acceptPolicy_ = 0;
  std::uint64_t sequence_ = 0;
  std::shared_ptr<HelperNetworkDirectLinkConnector> connector_;
};

}  // namespace

// Keeps the connector's log lines out of the fuzzer's output.
class NullLogSink final : public lq::LogSink {
 public:
  void write(const lq::LogRecord&) override {}
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    lq::logging::setSinks({std::make_shared<NullLogSink>()});
    return true;
  }();
  (void)quiet;
  Input in(data, size);
  Harness harness;
  harness.run(in);
  return 0;
}
