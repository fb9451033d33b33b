#include "platform/net/NetError.h"

#include <cstring>

namespace lq::net {

NetError NetError::posix(int errnoValue) {
  char buffer[128];
  // GNU strerror_r returns the message (possibly a static string), not an int.
  const char* text = ::strerror_r(errnoValue, buffer, sizeof buffer);
  return {Domain::posix, errnoValue, text ? text : ""};
}

NetError NetError::dns(int dnsServiceError) {
  return {Domain::dns, dnsServiceError, "DNS-SD error " + std::to_string(dnsServiceError)};
}

NetError NetError::tls(int reason, std::string detail) { return {Domain::tls, reason, std::move(detail)}; }

std::string NetError::description() const {
  const char* domainName = domain == Domain::posix ? "posix" : domain == Domain::dns ? "dns" : "tls";
  std::string text = std::string(domainName) + "(" + std::to_string(code) + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace lq::net
