#pragma once
// The Accessibility API: other applications' user-interface elements and their attributes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/events/Geometry.h"
#include "platform/workspace/WindowList.h"

namespace lq::workspace {

// The Accessibility API's error codes.
enum class AXError : std::int32_t {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  cannotComplete = -25204,
  attributeUnsupported = -25205,
  notImplemented = -25208,
  apiDisabled = -25211,
  noValue = -25212,
};

// A value, or the error that took its place.
template <class T>
class AXResult {
 public:
  AXResult(T value) : value_(std::move(value)) {}
  AXResult(AXError error) : error_(error) {}

  bool ok() const { return value_.has_value(); }
  // REQUIRES: ok().
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  // success when ok().
  AXError error() const { return error_; }

 private:
  std::optional<T> value_;
  AXError error_ = AXError::success;
};

class AXElement;
using AXElementRef = std::shared_ptr<const AXElement>;

// An attribute's value, in the kinds the helper reads: text, boolean, numbers, a position
// (point), a size, one element, a list of elements.
using AXValue =
    std::variant<std::string, bool, std::int64_t, double, Point, Size, AXElementRef, std::vector<AXElementRef>>;

// One user-interface element of another process. Calls block while the process answers, up
// to the messaging time-out. Thread-safe.
class AXElement {
 public:
  AXElement() = default;
  AXElement(const AXElement&) = delete;
  AXElement& operator=(const AXElement&) = delete;
  virtual ~AXElement() = default;

  // How long calls on this element wait for its process, in seconds.
  virtual AXError setMessagingTimeout(float seconds) const = 0;
  virtual AXResult<AXValue> attributeValue(std::string_view attribute) const = 0;
  // The number of values of an array attribute.
  virtual AXResult<std::int64_t> attributeValueCount(std::string_view attribute) const = 0;
  // Up to `maxValues` elements of an array attribute, from `index` on.
  virtual AXResult<std::vector<AXElementRef>> attributeValues(std::string_view attribute, std::int64_t index,
                                                              std::int64_t maxValues) const = 0;
  virtual AXResult<ProcessId> processIdentifier() const = 0;
  // Whether both stand for the same element.
  virtual bool isEqual(const AXElement& other) const = 0;
};

// Thread-safe.
class Accessibility {
 public:
  Accessibility() = default;
  Accessibility(const Accessibility&) = delete;
  Accessibility& operator=(const Accessibility&) = delete;
  virtual ~Accessibility() = default;

  // Whether the system has an Accessibility API the helper can use at all. Without one every
  // element fails with `apiDisabled` whatever the permission: nothing under the pointer is ever
  // found, so the actions aimed at it are not offered.
  virtual bool isAvailable() = 0;
  // Whether this process may use the API.
  virtual bool isProcessTrusted() = 0;
  // The element of an application (its attributes fail when there is no such process).
  virtual AXElementRef applicationElement(ProcessId pid) = 0;
  // The element that stands for the whole system.
  virtual AXElementRef systemWideElement() = 0;
  // The element at a global position, asked through `application` (the system-wide element
  // for any application).
  virtual AXResult<AXElementRef> elementAtPosition(const AXElement& application, float x, float y) = 0;
};

}  // namespace lq::workspace
