#pragma once
// A scripted Accessibility tree for tests: elements with attributes, element lists (children,
// windows), scripted errors, and a hook that runs before every attribute read (tests advance
// a clock with it to reach deadlines).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/workspace/Accessibility.h"

namespace lq::workspace::testing {

class FakeAXNode final : public AXElement, public std::enable_shared_from_this<FakeAXNode> {
 public:
  struct Shared {
    std::function<void()> onAttributeRead;
    std::atomic<std::size_t> attributeReads{0};
  };
  FakeAXNode(std::shared_ptr<Shared> shared, ProcessId pid) : shared_(std::move(shared)), pid_(pid) {}

  FakeAXNode& set(const std::string& attribute, AXValue value);
  // Reads and counts of the attribute fail with `error`.
  FakeAXNode& fail(const std::string& attribute, AXError error);
  FakeAXNode& role(const std::string& role) { return set("AXRole", role); }
  FakeAXNode& subrole(const std::string& subrole) { return set("AXSubrole", subrole); }
  FakeAXNode& identifier(const std::string& identifier) { return set("AXIdentifier", identifier); }
  FakeAXNode& description(const std::string& description) { return set("AXDescription", description); }
  FakeAXNode& title(const std::string& title) { return set("AXTitle", title); }
  FakeAXNode& value(const std::string& value) { return set("AXValue", value); }
  // "AXPosition" and "AXSize".
  FakeAXNode& frame(const Rect& frame);
  // Appends to an element-list attribute ("AXChildren", "AXWindows"); returns the element.
  std::shared_ptr<FakeAXNode> append(const std::string& attribute, std::shared_ptr<FakeAXNode> element);
  std::shared_ptr<FakeAXNode> addChild(std::shared_ptr<FakeAXNode> child) { return append("AXChildren", child); }
  // Copies of an element list (not its count) fail with `error`.
  FakeAXNode& failListCopy(const std::string& attribute, AXError error);
  FakeAXNode& failProcessIdentifier(AXError error);

  // The latest messaging time-out set on this element (0 when none).
  float messagingTimeout() const { return timeout_.load(); }

  AXError setMessagingTimeout(float seconds) const override;
  AXResult<AXValue> attributeValue(std::string_view attribute) const override;
  AXResult<std::int64_t> attributeValueCount(std::string_view attribute) const override;
  AXResult<std::vector<AXElementRef>> attributeValues(std::string_view attribute, std::int64_t index,
                                                      std::int64_t maxValues) const override;
  AXResult<ProcessId> processIdentifier() const override;
  bool isEqual(const AXElement& other) const override { return this == &other; }

 private:
  void noteRead() const;

  std::shared_ptr<Shared> shared_;
  ProcessId pid_;
  std::map<std::string, AXValue, std::less<>> attributes_;
  std::map<std::string, AXError, std::less<>> errors_;
  std::map<std::string, std::vector<std::shared_ptr<FakeAXNode>>, std::less<>> lists_;
  std::map<std::string, AXError, std::less<>> listCopyErrors_;
  std::optional<AXError> pidError_;
  mutable std::atomic<float> timeout_{0};
};

class FakeAccessibility final : public Accessibility {
 public:
  FakeAccessibility() : shared_(std::make_shared<FakeAXNode::Shared>()) {}

  std::shared_ptr<FakeAXNode> makeNode(ProcessId pid);
  // The application element of `pid`, made on first use. Unknown processes answer
  // `cannotComplete` to everything.
  std::shared_ptr<FakeAXNode> application(ProcessId pid);
  void setTrusted(bool trusted) { trusted_ = trusted; }
  void setAvailable(bool available) { available_ = available; }
  void setElementAtPosition(AXResult<AXElementRef> result);
  void setOnAttributeRead(std::function<void()> hook) { shared_->onAttributeRead = std::move(hook); }
  std::size_t attributeReads() const { return shared_->attributeReads.load(); }
  // The position of the latest elementAtPosition call.
  std::optional<std::pair<float, float>> askedPosition() const;

  bool isAvailable() override { return available_; }
  bool isProcessTrusted() override { return trusted_; }
  AXElementRef applicationElement(ProcessId pid) override;
  AXElementRef systemWideElement() override;
  AXResult<AXElementRef> elementAtPosition(const AXElement& application, float x, float y) override;

 private:
  std::shared_ptr<FakeAXNode::Shared> shared_;
  mutable std::mutex mutex_;
  std::atomic<bool> trusted_{true};
  std::atomic<bool> available_{true};
  std::map<ProcessId, std::shared_ptr<FakeAXNode>> applications_;
  std::shared_ptr<FakeAXNode> systemWide_;
  AXResult<AXElementRef> elementAtPosition_{AXError::noValue};
  std::optional<std::pair<float, float>> askedPosition_;
};

}  // namespace lq::workspace::testing
