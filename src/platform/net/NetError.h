#pragma once
// Errors of connections, listeners and service discovery.

#include <string>

namespace lq::net {

struct NetError {
  enum class Domain { posix, dns, tls };

  Domain domain = Domain::posix;
  // errno for posix, a DNS-SD error code for dns, an OpenSSL reason code (or an alert) for tls.
  int code = 0;
  // Human-readable detail; not part of equality.
  std::string detail;

  static NetError posix(int errnoValue);
  static NetError dns(int dnsServiceError);
  static NetError tls(int reason, std::string detail);

  // "posix(111): Connection refused", "dns(-65537): ...", "tls(42): certificate rejected".
  std::string description() const;

  bool operator==(const NetError& other) const { return domain == other.domain && code == other.code; }
};

}  // namespace lq::net
