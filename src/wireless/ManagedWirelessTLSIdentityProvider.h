#pragma once
// How every listener obtains the helper's TLS identity.

#include "identity/IdentityError.h"
#include "platform/Result.h"
#include "identity/TLSIdentity.h"

namespace lq {

class WirelessTLSIdentityProviding {
 public:
  virtual ~WirelessTLSIdentityProviding() = default;
  // The helper's identity, or why it cannot be had. Synchronous on the caller's thread (the
  // main thread, the runtime's queue or a pairing listener's queue); holds no lock of its own.
  virtual Result<TLSIdentity, IdentityError> loadIdentity() = 0;
};

// Loads through the identity manager on every call; caches nothing.
class ManagedWirelessTLSIdentityProvider final : public WirelessTLSIdentityProviding {
 public:
  explicit ManagedWirelessTLSIdentityProvider(ProductionTLSIdentityManager manager) : manager_(std::move(manager)) {}

  Result<TLSIdentity, IdentityError> loadIdentity() override { return manager_.loadOrCreateIdentity(); }

 private:
  ProductionTLSIdentityManager manager_;
};

}  // namespace lq
