#include "platform/workspace/testing/FakeAccessibility.h"

#include <algorithm>

namespace lq::workspace::testing {

FakeAXNode& FakeAXNode::set(const std::string& attribute, AXValue value) {
  attributes_[attribute] = std::move(value);
  return *this;
}

FakeAXNode& FakeAXNode::fail(const std::string& attribute, AXError error) {
  errors_[attribute] = error;
  return *this;
}

FakeAXNode& FakeAXNode::frame(const Rect& frame) {
  set("AXPosition", frame.origin);
  return set("AXSize", frame.size);
}

std::shared_ptr<FakeAXNode> FakeAXNode::append(const std::string& attribute, std::shared_ptr<FakeAXNode> element) {
  lists_[attribute].push_back(element);
  return element;
}

FakeAXNode& FakeAXNode::failListCopy(const std::string& attribute, AXError error) {
  listCopyErrors_[attribute] = error;
  return *this;
}

FakeAXNode& FakeAXNode::failProcessIdentifier(AXError error) {
  pidError_ = error;
  return *this;
}

void FakeAXNode::noteRead() const {
  ++shared_->attributeReads;
  if (shared_->onAttributeRead) shared_->onAttributeRead();
}

AXError FakeAXNode::setMessagingTimeout(float seconds) const {
  timeout_.store(seconds);
  return AXError::success;
}

AXResult<AXValue> FakeAXNode::attributeValue(std::string_view attribute) const {
  noteRead();
  if (auto e = errors_.find(attribute); e != errors_.end()) return e->second;
  if (auto l = lists_.find(attribute); l != lists_.end())
    return AXValue(std::vector<AXElementRef>(l->second.begin(), l->second.end()));
  if (auto a = attributes_.find(attribute); a != attributes_.end()) return a->second;
  return AXError::noValue;
}

AXResult<std::int64_t> FakeAXNode::attributeValueCount(std::string_view attribute) const {
  noteRead();
  if (auto e = errors_.find(attribute); e != errors_.end()) return e->second;
  if (auto l = lists_.find(attribute); l != lists_.end()) return static_cast<std::int64_t>(l->second.size());
  if (attributes_.count(attribute)) return AXError::illegalArgument;  // not a list
  return AXError::noValue;
}

AXResult<std::vector<AXElementRef>> FakeAXNode::attributeValues(std::string_view attribute, std::int64_t index,
                                                                std::int64_t maxValues) const {
  noteRead();
  if (auto e = errors_.find(attribute); e != errors_.end()) return e->second;
  if (auto e = listCopyErrors_.find(attribute); e != listCopyErrors_.end()) return e->second;
  auto l = lists_.find(attribute);
  if (l == lists_.end()) return AXError::noValue;
  std::vector<AXElementRef> values;
  auto size = static_cast<std::int64_t>(l->second.size());
  for (std::int64_t i = std::max<std::int64_t>(index, 0); i < size && i < index + maxValues; ++i)
    values.push_back(l->second[static_cast<std::size_t>(i)]);
  return values;
}

AXResult<ProcessId> FakeAXNode::processIdentifier() const {
  if (pidError_) return *pidError_;
  return pid_;
}

std::shared_ptr<FakeAXNode> FakeAccessibility::makeNode(ProcessId pid) {
  return std::make_shared<FakeAXNode>(shared_, pid);
}

std::shared_ptr<FakeAXNode> FakeAccessibility::application(ProcessId pid) {
  std::lock_guard lock(mutex_);
  auto& node = applications_[pid];
  if (!node) node = std::make_shared<FakeAXNode>(shared_, pid);
  return node;
}

void FakeAccessibility::setElementAtPosition(AXResult<AXElementRef> result) {
  std::lock_guard lock(mutex_);
  elementAtPosition_ = std::move(result);
}

std::optional<std::pair<float, float>> FakeAccessibility::askedPosition() const {
  std::lock_guard lock(mutex_);
  return askedPosition_;
}

AXElementRef FakeAccessibility::applicationElement(ProcessId pid) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = applications_.find(pid); it != applications_.end()) return it->second;
  }
  auto unknown = std::make_shared<FakeAXNode>(shared_, pid);
  for (const char* attribute : {"AXRole", "AXWindows", "AXChildren", "AXFocusedWindow"})
    unknown->fail(attribute, AXError::cannotComplete);
  return unknown;
}

AXElementRef FakeAccessibility::systemWideElement() {
  std::lock_guard lock(mutex_);
  if (!systemWide_) systemWide_ = std::make_shared<FakeAXNode>(shared_, 0);
  return systemWide_;
}

AXResult<AXElementRef> FakeAccessibility::elementAtPosition(const AXElement&, float x, float y) {
  std::lock_guard lock(mutex_);
  askedPosition_ = std::make_pair(x, y);
  return elementAtPosition_;
}

}  // namespace lq::workspace::testing
