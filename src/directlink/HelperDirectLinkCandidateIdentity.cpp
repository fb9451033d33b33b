#include "directlink/HelperDirectLinkCandidateIdentity.h"

namespace lq {
namespace {

void appendItem(std::string& key, std::string_view component) {
  key += std::to_string(component.size());
  key += ':';
  key += component;
}

}  // namespace

std::string HelperDirectLinkCandidateIdentity::key(std::span<const std::string> serviceComponents,
                                                   std::optional<std::string_view> provenInterface) {
  std::string key;
  appendItem(key, provenInterface.value_or(std::string_view{}));
  for (const auto& component : serviceComponents) appendItem(key, component);
  return key;
}

}  // namespace lq
