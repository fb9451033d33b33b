#include "identity/IdentityError.h"

#include <array>
#include <ostream>
#include <utility>

#include "platform/NameTable.h"

namespace lq {
namespace {

constexpr NameTable<TLSIdentityError::Code, 5> kNames = {{
    {TLSIdentityError::Code::identityAssemblyFailed, "identityAssemblyFailed"},
    {TLSIdentityError::Code::certificateUnavailable, "certificateUnavailable"},
    {TLSIdentityError::Code::certificateGenerationFailed, "certificateGenerationFailed"},
    {TLSIdentityError::Code::invalidCertificate, "invalidCertificate"},
    {TLSIdentityError::Code::certificateKeyMismatch, "certificateKeyMismatch"},
}};

}  // namespace

std::string TLSIdentityError::description() const {
  std::string name(nameIn(kNames, code));
  if (code == Code::identityAssemblyFailed) name += "(" + std::to_string(status) + ")";
  return name;
}

std::string describe(const IdentityError& error) {
  struct Describe {
    std::string operator()(const TrustStoreError& e) const { return e.description(); }
    std::string operator()(const TLSIdentityError& e) const { return e.description(); }
    std::string operator()(LocalIdentityKeyError) const { return "creationNotAllowed"; }
  };
  return std::visit(Describe{}, error);
}

std::ostream& operator<<(std::ostream& out, const TLSIdentityError& error) { return out << error.description(); }
std::ostream& operator<<(std::ostream& out, const IdentityError& error) { return out << describe(error); }

}  // namespace lq
