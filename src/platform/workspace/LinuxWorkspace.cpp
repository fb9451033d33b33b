#include "platform/workspace/LinuxWorkspace.h"

namespace lq::workspace {

namespace {

class DisabledElement final : public AXElement {
 public:
  AXError setMessagingTimeout(float) const override { return AXError::apiDisabled; }
  AXResult<AXValue> attributeValue(std::string_view) const override { return AXError::apiDisabled; }
  AXResult<std::int64_t> attributeValueCount(std::string_view) const override { return AXError::apiDisabled; }
  AXResult<std::vector<AXElementRef>> attributeValues(std::string_view, std::int64_t, std::int64_t) const override {
    return AXError::apiDisabled;
  }
  AXResult<ProcessId> processIdentifier() const override { return AXError::apiDisabled; }
  bool isEqual(const AXElement& other) const override { return this == &other; }
};

}  // namespace

AXElementRef LinuxAccessibility::applicationElement(ProcessId) { return std::make_shared<DisabledElement>(); }
AXElementRef LinuxAccessibility::systemWideElement() { return std::make_shared<DisabledElement>(); }
AXResult<AXElementRef> LinuxAccessibility::elementAtPosition(const AXElement&, float, float) {
  return AXError::apiDisabled;
}

}  // namespace lq::workspace
