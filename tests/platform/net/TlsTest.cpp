// TLS 1.3 on loopback with real OpenSSL on both ends: pinning in the verification hook,
// refusals in the handshake, metadata and the exporter.

#include <gtest/gtest.h>

#include "LoopbackFixture.h"
#include "platform/crypto/P256.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/net/detail/TlsEngine.h"
#include "platform/net/testing/TestIdentity.h"

namespace lq::net::testing {
namespace {

using Kind = ConnectionState::Kind;

class TlsTest : public LoopbackFixture {
 protected:
  // The server's options: TLS 1.3 only, client certificate required, no tickets, resumption or
  // early data; the client is accepted when its leaf equals `pinned` byte for byte.
  std::shared_ptr<const TlsOptions> serverOptions(Bytes pinned) {
    auto options = std::make_shared<TlsOptions>();
    options->minimumVersion = options->maximumVersion = kTlsVersion13;
    options->peerAuthenticationRequired = true;
    options->sessionTicketsEnabled = false;
    options->sessionResumptionEnabled = false;
    options->localIdentity = server_.identity;
    options->verifyQueue = serverQueue_;
    options->verify = [this, pinned](const std::vector<Bytes>& chain) {
      ++hookCalls_;
      EXPECT_TRUE(serverQueue_->isCurrent());
      return !chain.empty() && chain.front() == pinned;
    };
    return options;
  }

  std::shared_ptr<const TlsOptions> clientOptions(const TestCredential* credential,
                                                  std::uint16_t maximum = kTlsVersion13) {
    auto options = std::make_shared<TlsOptions>();
    options->maximumVersion = maximum;
    if (credential) options->localIdentity = credential->identity;
    options->verify = [this](const std::vector<Bytes>& chain) { return chain.front() == server_.certificateDER; };
    options->verifyQueue = clientQueue_;
    return options;
  }

  // Connects; returns the client and the server end (or none when the server never got ready).
  std::pair<Observed, std::optional<ConnectionState>> handshake(const std::shared_ptr<const TlsOptions>& client,
                                                                Observed* serverOut = nullptr) {
    Observed c = connect({.tls = client});
    auto server = incoming_.pop();
    EXPECT_TRUE(server);
    auto serverState = awaitState(*server->states, Kind::ready);
    if (serverOut) *serverOut = *server;
    return {c, serverState};
  }

  TestCredential server_ = makeTestCredential("Helper");
  TestCredential app_ = makeTestCredential("App");
  std::atomic<int> hookCalls_{0};
};

TEST_F(TlsTest, PinnedClientIsAcceptedAndBothEndsExportTheSameKeyingMaterial) {
  listen({.tls = serverOptions(app_.certificateDER)});
  Observed server;
  auto [client, serverState] = handshake(clientOptions(&app_), &server);
  ASSERT_TRUE(serverState);
  EXPECT_EQ(serverState->kind, Kind::ready);
  EXPECT_EQ(awaitState(*client.states, Kind::ready)->kind, Kind::ready);
  EXPECT_EQ(hookCalls_.load(), 1);

  auto serverMeta = server.connection->tlsMetadata();
  auto clientMeta = client.connection->tlsMetadata();
  ASSERT_TRUE(serverMeta && clientMeta);
  EXPECT_EQ(serverMeta->negotiatedProtocolVersion(), kTlsVersion13);
  EXPECT_FALSE(serverMeta->earlyDataAccepted());
  ASSERT_EQ(serverMeta->peerCertificateChain().size(), 1u);
  EXPECT_EQ(serverMeta->peerCertificateChain()[0], app_.certificateDER);
  EXPECT_EQ(clientMeta->peerCertificateChain()[0], server_.certificateDER);

  Bytes context = bytesOf("transcript");
  auto a = serverMeta->exportKeyingMaterial("EXPORTER-test", context, 32);
  auto b = clientMeta->exportKeyingMaterial("EXPORTER-test", context, 32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *serverMeta->exportKeyingMaterial("EXPORTER-other", context, 32));

  // Application data both ways.
  ASSERT_FALSE(sendNow(*client.connection, bytesOf("hello")).has_value());
  auto got = receiveNow(*server.connection, 5, 5);
  ASSERT_TRUE(got.content);
  EXPECT_EQ(asText(*got.content), "hello");
  ASSERT_FALSE(sendNow(*server.connection, bytesOf("world")).has_value());
  got = receiveNow(*client.connection, 5, 5);
  ASSERT_TRUE(got.content);
  EXPECT_EQ(asText(*got.content), "world");

  // An orderly close reaches the peer as the end of the stream.
  client.connection->cancel();
  auto end = receiveNow(*server.connection, 1, 1);
  EXPECT_TRUE(end.isComplete);
  EXPECT_FALSE(end.error);
}

// A listener under a flood must not pay for an OpenSSL context per connection (as much as a
// handshake), nor hold TLS state for a connection whose client never spoke.
TEST_F(TlsTest, ConnectionsOfOneOptionsObjectShareOneContextMadeOnceAClientSpeaks) {
  auto server = serverOptions(app_.certificateDER);
  auto client = clientOptions(&app_);
  listen({.tls = server});
  const std::uint64_t before = detail::TlsEngine::contextsMade();
  Observed silent = connect({});  // plain TCP: it never sends a ClientHello
  auto accepted = incoming_.pop();
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(awaitState(*accepted->states, Kind::preparing));
  serverQueue_->sync([] {});
  EXPECT_EQ(detail::TlsEngine::contextsMade(), before) << "nothing made for a connection that has not spoken";

  for (int i = 0; i < 3; ++i) {
    auto [c, serverState] = handshake(client);
    ASSERT_TRUE(serverState);
    EXPECT_EQ(serverState->kind, Kind::ready);
    EXPECT_EQ(awaitState(*c.states, Kind::ready)->kind, Kind::ready);
  }
  EXPECT_EQ(detail::TlsEngine::contextsMade(), before + 2) << "one for the listener's options, one for the client's";
  EXPECT_EQ(hookCalls_.load(), 3) << "each session still asks the hook";
}

// Each case is refused in the handshake: the server never becomes ready, and the client learns
// of it at the latest on its first read.
struct Refusal {
  const char* name;
  enum { unknownCertificate, noCertificate, tls12, reissuedCertificate } kind;
};

class TlsRefusalTest : public TlsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TlsRefusalTest, IsRefusedInTheHandshake) {
  TestCredential stranger = makeTestCredential("Stranger");
  TestCredential reissued = reissueTestCredential(app_, "App again");
  ASSERT_EQ(publicPointOf(reissued.certificateDER), publicPointOf(app_.certificateDER));
  listen({.tls = serverOptions(app_.certificateDER)});

  std::shared_ptr<const TlsOptions> client;
  switch (GetParam().kind) {
    case Refusal::unknownCertificate: client = clientOptions(&stranger); break;
    case Refusal::noCertificate: client = clientOptions(nullptr); break;
    case Refusal::tls12: {
      auto options = std::make_shared<TlsOptions>(*clientOptions(&app_, kTlsVersion12));
      options->minimumVersion = kTlsVersion12;
      client = options;
      break;
    }
    case Refusal::reissuedCertificate: client = clientOptions(&reissued); break;
  }
  auto [c, serverState] = handshake(client);
  ASSERT_TRUE(serverState);
  EXPECT_EQ(serverState->kind, Kind::failed);
  ASSERT_TRUE(serverState->error);
  EXPECT_EQ(serverState->error->domain, NetError::Domain::tls);

  auto clientState = awaitState(*c.states, Kind::ready);
  ASSERT_TRUE(clientState);
  if (clientState->kind == Kind::ready) {
    auto first = receiveNow(*c.connection, 1, 1);
    ASSERT_TRUE(first.error) << "the first read must fail";
    EXPECT_EQ(first.error->domain, NetError::Domain::tls) << first.error->description();
    EXPECT_FALSE(first.content);
  } else {
    EXPECT_EQ(clientState->kind, Kind::failed);
  }
  c.connection->cancel();
}

INSTANTIATE_TEST_SUITE_P(Cases, TlsRefusalTest,
                         ::testing::Values(Refusal{"unknownCertificate", Refusal::unknownCertificate},
                                           Refusal{"noCertificate", Refusal::noCertificate},
                                           Refusal{"tls12", Refusal::tls12},
                                           Refusal{"reissuedCertificate", Refusal::reissuedCertificate}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TlsTest, HookOnAnotherQueueRunsThereDuringTheHandshake) {
  auto hookQueue = makeSerialQueue("test.hook");
  auto options = std::make_shared<TlsOptions>(*serverOptions(app_.certificateDER));
  std::atomic<bool> ranOnHookQueue{false};
  options->verifyQueue = hookQueue;
  options->verify = [&](const std::vector<Bytes>& chain) {
    ranOnHookQueue = hookQueue->isCurrent();
    return chain.front() == app_.certificateDER;
  };
  listen({.tls = options});
  auto [client, serverState] = handshake(clientOptions(&app_));
  ASSERT_TRUE(serverState);
  EXPECT_EQ(serverState->kind, Kind::ready);
  EXPECT_TRUE(ranOnHookQueue.load());
}

TEST(TlsIdentityTest, RefusesAKeyThatIsNotTheCertificates) {
  TestCredential a = makeTestCredential("A");
  TestCredential b = makeTestCredential("B");
  EXPECT_TRUE(TlsIdentity::make(a.certificateDER, a.privateKeyPkcs8DER));
  EXPECT_FALSE(TlsIdentity::make(a.certificateDER, b.privateKeyPkcs8DER));
  EXPECT_FALSE(TlsIdentity::make(Bytes{1, 2, 3}, a.privateKeyPkcs8DER));
  EXPECT_FALSE(TlsIdentity::make(a.certificateDER, Bytes{}));

  // The same from the crypto layer's objects.
  auto certificate = crypto::X509Certificate::fromDer(a.certificateDER);
  auto key = crypto::P256PrivateKey::fromPkcs8Der(a.privateKeyPkcs8DER);
  auto otherKey = crypto::P256PrivateKey::fromPkcs8Der(b.privateKeyPkcs8DER);
  ASSERT_TRUE(certificate && key && otherKey);
  auto identity = TlsIdentity::make(*certificate, *key);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->certificateDER(), a.certificateDER);
  EXPECT_FALSE(TlsIdentity::make(*certificate, *otherKey));
}

}  // namespace
}  // namespace lq::net::testing
