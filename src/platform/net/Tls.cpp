// TLS over memory buffers with OpenSSL 3: identities, contexts shared per options object,
// per-connection sessions, metadata.

#include "platform/net/Tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <cassert>
#include <mutex>
#include <unordered_map>

#include "platform/crypto/OpenSslHandles.h"
#include "platform/crypto/P256.h"
#include "platform/crypto/X509Certificate.h"
#include "platform/net/detail/TlsEngine.h"

namespace lq::net {

struct TlsIdentity::Native {
  X509* certificate = nullptr;
  EVP_PKEY* key = nullptr;
  ~Native() {
    X509_free(certificate);
    EVP_PKEY_free(key);
  }
};

TlsIdentity::TlsIdentity(Bytes certificateDER, std::unique_ptr<Native> native)
    : certificateDER_(std::move(certificateDER)), native_(std::move(native)) {}
TlsIdentity::~TlsIdentity() = default;

std::shared_ptr<const TlsIdentity> TlsIdentity::make(ByteView certificateDER, ByteView privateKeyPkcs8DER) {
  auto native = std::make_unique<Native>();
  const unsigned char* p = certificateDER.data();
  native->certificate = d2i_X509(nullptr, &p, static_cast<long>(certificateDER.size()));
  if (!native->certificate || p != certificateDER.data() + certificateDER.size()) return nullptr;
  const unsigned char* k = privateKeyPkcs8DER.data();
  native->key = d2i_AutoPrivateKey(nullptr, &k, static_cast<long>(privateKeyPkcs8DER.size()));
  if (!native->key || X509_check_private_key(native->certificate, native->key) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return std::shared_ptr<const TlsIdentity>(
      new TlsIdentity(Bytes(certificateDER.begin(), certificateDER.end()), std::move(native)));
}

std::shared_ptr<const TlsIdentity> TlsIdentity::make(const crypto::X509Certificate& certificate,
                                                     const crypto::P256PrivateKey& privateKey) {
  if (!certificate.handle() || !privateKey.handle()) return nullptr;
  auto native = std::make_unique<Native>();
  native->certificate = certificate.handle()->x509;
  X509_up_ref(native->certificate);
  native->key = privateKey.handle()->pkey;
  EVP_PKEY_up_ref(native->key);
  if (X509_check_private_key(native->certificate, native->key) != 1) {
    ERR_clear_error();
    return nullptr;
  }
  return std::shared_ptr<const TlsIdentity>(new TlsIdentity(certificate.der(), std::move(native)));
}

namespace detail {

namespace {

Bytes derOf(X509* certificate) {
  unsigned char* out = nullptr;
  int len = i2d_X509(certificate, &out);
  if (len <= 0) return {};
  Bytes der(out, out + len);
  OPENSSL_free(out);
  return der;
}

std::string lastSslErrorText() {
  unsigned long code = ERR_peek_last_error();
  char text[256]{};
  if (code) ERR_error_string_n(code, text, sizeof text);
  return text;
}

// The peer's chain as sent, leaf first: `leaf`, then the other certificates of `sent` (which
// may or may not hold the leaf again).
std::vector<Bytes> leafFirstChain(X509* leaf, STACK_OF(X509) * sent) {
  std::vector<Bytes> chain;
  if (leaf) chain.push_back(derOf(leaf));
  for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
    X509* c = sk_X509_value(sent, i);
    if (!leaf || X509_cmp(c, leaf) != 0) chain.push_back(derOf(c));
  }
  return chain;
}

}  // namespace

struct TlsEngine::State {
  std::mutex mutex;              // guards ssl after the handshake (the exporter runs on other threads)
  std::shared_ptr<SSL_CTX> ctx;  // shared by every session of the same options and role
  SSL* ssl = nullptr;
  BIO* input = nullptr;   // owned by ssl
  BIO* output = nullptr;  // owned by ssl
  std::shared_ptr<const TlsOptions> options;
  std::shared_ptr<SerialQueue> connectionQueue;
  bool verifyRejected = false;

  ~State() {
    std::lock_guard lock(mutex);
    SSL_free(ssl);
    ssl = nullptr;
  }
};

namespace {

// The one decision on the peer: the hook of the options on the leaf-first chain as sent, or
// the system's anchors when there is no hook. The context is shared, so the session's own
// state comes from the session (its app data), not from the callback's argument.
int verifyPeer(X509_STORE_CTX* store, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl ? static_cast<TlsEngine::State*>(SSL_get_app_data(ssl)) : nullptr;
  if (!state) return 0;
  const TlsOptions& options = *state->options;
  if (!options.verify) return X509_verify_cert(store);

  std::vector<Bytes> chain = leafFirstChain(X509_STORE_CTX_get0_cert(store), X509_STORE_CTX_get0_untrusted(store));
  bool accepted = false;
  auto decide = [&] { accepted = !chain.empty() && options.verify(chain); };
  const auto& hookQueue = options.verifyQueue;
  if (!hookQueue || hookQueue == state->connectionQueue || hookQueue->isCurrent())
    decide();
  else if (!hookQueue->sync(decide))
    accepted = false;
  if (!accepted) {
    state->verifyRejected = true;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

std::atomic<std::uint64_t> contextsMade{0};

// An OpenSSL context set up for `options` in `role`; nothing, with `error` set, when the options
// cannot be applied.
std::shared_ptr<SSL_CTX> makeContext(const TlsOptions& options, TlsEngine::Role role, NetError& error) {
  auto fail = [&](const char* what) {
    std::string detail = std::string(what) + " " + lastSslErrorText();
    error = NetError::tls(static_cast<int>(ERR_GET_REASON(ERR_peek_last_error())), detail);
    ERR_clear_error();
    return nullptr;
  };
  std::shared_ptr<SSL_CTX> owned(SSL_CTX_new(TLS_method()), SSL_CTX_free);
  SSL_CTX* ctx = owned.get();
  if (!ctx) return fail("SSL_CTX_new");
  contextsMade.fetch_add(1, std::memory_order_relaxed);
  if (SSL_CTX_set_min_proto_version(ctx, options.minimumVersion) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, options.maximumVersion) != 1)
    return fail("protocol version");
  if (!options.sessionTicketsEnabled) {
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
  }
  if (!options.sessionResumptionEnabled) SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (!options.earlyDataEnabled) {
    SSL_CTX_set_max_early_data(ctx, 0);
    SSL_CTX_set_recv_max_early_data(ctx, 0);
  }
  if (const auto& identity = options.localIdentity) {
    if (SSL_CTX_use_certificate(ctx, identity->native().certificate) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity->native().key) != 1 || SSL_CTX_check_private_key(ctx) != 1)
      return fail("local identity");
  }
  int mode = SSL_VERIFY_NONE;
  if (role == TlsEngine::Role::client) {
    mode = SSL_VERIFY_PEER;
    if (!options.verify) SSL_CTX_set_default_verify_paths(ctx);
  } else if (options.peerAuthenticationRequired) {
    mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  } else if (options.verify) {
    mode = SSL_VERIFY_PEER;
  }
  SSL_CTX_set_verify(ctx, mode, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verifyPeer, nullptr);
  // While a handshake waits for the peer its record buffers (some 33 KiB) are given back;
  // each session keeps them again once its handshake is done.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  return owned;
}

// One context per options object and role, made on first use and shared by every session of
// those options: making a context costs about as much as a handshake (OpenSSL 3 fetches and
// sets up its algorithms anew for each), so a listener must not make one per connection. An
// entry counts only while its options object lives (an address can be reused by another
// object); entries of dead options are swept whenever a context is made.
class ContextRegistry {
 public:
  std::shared_ptr<SSL_CTX> contextFor(const std::shared_ptr<const TlsOptions>& options, TlsEngine::Role role,
                                      NetError& error) {
    const std::size_t slot = role == TlsEngine::Role::client ? 0 : 1;
    std::lock_guard lock(mutex_);
    Entry& entry = entries_[options.get()];
    if (entry.owner.lock() != options) entry = Entry{options, {}};
    if (entry.contexts[slot]) return entry.contexts[slot];
    auto made = makeContext(*options, role, error);
    if (!made) return nullptr;
    entry.contexts[slot] = made;
    std::erase_if(entries_, [](const auto& item) { return item.second.owner.expired(); });
    return made;
  }

 private:
  struct Entry {
    std::weak_ptr<const TlsOptions> owner;
    std::shared_ptr<SSL_CTX> contexts[2];
  };
  std::mutex mutex_;
  std::unordered_map<const TlsOptions*, Entry> entries_;
};

ContextRegistry& contextRegistry() {
  static auto* registry = new ContextRegistry;  // lives until exit: queue threads use it to the end
  return *registry;
}

}  // namespace

std::uint64_t TlsEngine::contextsMade() { return lq::net::detail::contextsMade.load(std::memory_order_relaxed); }

std::unique_ptr<TlsEngine> TlsEngine::make(Role role, std::shared_ptr<const TlsOptions> options,
                                           std::shared_ptr<SerialQueue> connectionQueue, NetError& error) {
  assert(options);
  auto state = std::make_shared<State>();
  state->ctx = contextRegistry().contextFor(options, role, error);
  if (!state->ctx) return nullptr;
  state->options = options;
  state->connectionQueue = std::move(connectionQueue);

  state->ssl = SSL_new(state->ctx.get());
  state->input = BIO_new(BIO_s_mem());
  state->output = BIO_new(BIO_s_mem());
  if (!state->ssl || !state->input || !state->output) {
    BIO_free(state->input);
    BIO_free(state->output);
    state->input = state->output = nullptr;
    std::string detail = "SSL_new " + lastSslErrorText();
    error = NetError::tls(static_cast<int>(ERR_GET_REASON(ERR_peek_last_error())), detail);
    ERR_clear_error();
    return nullptr;
  }
  SSL_set_app_data(state->ssl, state.get());
  // An empty input buffer means "more to come", not end of stream.
  BIO_set_mem_eof_return(state->input, -1);
  SSL_set_bio(state->ssl, state->input, state->output);
  if (role == Role::client)
    SSL_set_connect_state(state->ssl);
  else
    SSL_set_accept_state(state->ssl);
  return std::unique_ptr<TlsEngine>(new TlsEngine(std::move(state)));
}

TlsEngine::~TlsEngine() = default;

void TlsEngine::feed(ByteView ciphertext) {
  if (!ciphertext.empty()) BIO_write(state_->input, ciphertext.data(), static_cast<int>(ciphertext.size()));
}

Bytes TlsEngine::takeOutput() {
  Bytes out;
  size_t pending = BIO_ctrl_pending(state_->output);
  if (pending == 0) return out;
  out.resize(pending);
  int n = BIO_read(state_->output, out.data(), static_cast<int>(pending));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

NetError TlsEngine::failure(int sslResult, const char* what) {
  int code = SSL_get_error(state_->ssl, sslResult);
  std::string detail = std::string(what) + ": " + lastSslErrorText();
  int reason = static_cast<int>(ERR_GET_REASON(ERR_peek_last_error()));
  if (state_->verifyRejected) {
    detail = std::string(what) + ": peer certificate rejected";
    reason = SSL_R_CERTIFICATE_VERIFY_FAILED;
  } else if (code == SSL_ERROR_ZERO_RETURN) {
    detail = std::string(what) + ": closed by peer";
  }
  ERR_clear_error();
  error_ = NetError::tls(reason, detail);
  return error_;
}

TlsEngine::Step TlsEngine::handshake() {
  // No lock: nothing else can reach the session before the handshake has finished, and the
  // verification hook must not run under a lock of ours.
  ERR_clear_error();
  int result = SSL_do_handshake(state_->ssl);
  if (result == 1) {
    SSL_clear_mode(state_->ssl, SSL_MODE_RELEASE_BUFFERS);
    return Step::done;
  }
  int code = SSL_get_error(state_->ssl, result);
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return Step::wantInput;
  failure(result, "handshake");
  return Step::failed;
}

TlsEngine::ReadStatus TlsEngine::read(Bytes& plaintext) {
  std::lock_guard lock(state_->mutex);
  unsigned char buffer[16384];
  for (;;) {
    ERR_clear_error();
    size_t n = 0;
    int result = SSL_read_ex(state_->ssl, buffer, sizeof buffer, &n);
    if (result == 1) {
      plaintext.insert(plaintext.end(), buffer, buffer + n);
      continue;
    }
    int code = SSL_get_error(state_->ssl, result);
    if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) return ReadStatus::open;
    if (code == SSL_ERROR_ZERO_RETURN) return ReadStatus::closed;
    failure(result, "read");
    return ReadStatus::failed;
  }
}

bool TlsEngine::write(ByteView plaintext) {
  std::lock_guard lock(state_->mutex);
  if (plaintext.empty()) return true;
  ERR_clear_error();
  size_t written = 0;
  int result = SSL_write_ex(state_->ssl, plaintext.data(), plaintext.size(), &written);
  if (result == 1 && written == plaintext.size()) return true;
  failure(result, "write");
  return false;
}

void TlsEngine::shutdown() {
  std::lock_guard lock(state_->mutex);
  ERR_clear_error();
  SSL_shutdown(state_->ssl);
  ERR_clear_error();
}

std::shared_ptr<const TlsMetadata> TlsEngine::metadata() const {
  SSL* ssl = state_->ssl;
  std::vector<Bytes> chain = leafFirstChain(SSL_get0_peer_certificate(ssl), SSL_get_peer_cert_chain(ssl));
  bool early = SSL_get_early_data_status(ssl) == SSL_EARLY_DATA_ACCEPTED;
  std::weak_ptr<State> weak = state_;
  auto exporter = [weak](std::string_view label, ByteView context, std::size_t length) -> std::optional<Bytes> {
    auto state = weak.lock();
    if (!state || length == 0) return std::nullopt;
    std::lock_guard lock(state->mutex);
    if (!state->ssl) return std::nullopt;
    Bytes out(length);
    int ok = SSL_export_keying_material(state->ssl, out.data(), out.size(), label.data(), label.size(), context.data(),
                                        context.size(), 1);
    ERR_clear_error();
    if (ok != 1) return std::nullopt;
    return out;
  };
  return std::make_shared<TlsMetadata>(static_cast<std::uint16_t>(SSL_version(ssl)), early, std::move(chain),
                                       std::move(exporter));
}

}  // namespace detail
}  // namespace lq::net
