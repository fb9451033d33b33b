#include "input/MacPointerApplicationTargetResolver.h"

namespace lq {

using workspace::AXElementRef;

std::string_view rawValue(MacPointerApplicationTargetRejection rejection) {
  switch (rejection) {
    case MacPointerApplicationTargetRejection::elementUnavailable: return "elementUnavailable";
    case MacPointerApplicationTargetRejection::processUnavailable: return "processUnavailable";
    case MacPointerApplicationTargetRejection::windowUnavailable: return "windowUnavailable";
    case MacPointerApplicationTargetRejection::focusedWindowUnavailable: return "focusedWindowUnavailable";
    case MacPointerApplicationTargetRejection::pointerWindowIsNotFocused: return "pointerWindowIsNotFocused";
  }
  return "unknown";
}

namespace {

AXElementRef elementAttribute(const workspace::AXElement& element, std::string_view attribute) {
  workspace::AXResult<workspace::AXValue> value = element.attributeValue(attribute);
  if (!value.ok()) return nullptr;
  const AXElementRef* ref = std::get_if<AXElementRef>(&value.value());
  return ref ? *ref : nullptr;
}

}  // namespace

MacPointerApplicationTargetResolution MacPointerApplicationTargetResolver::resolve(
    Point at, workspace::Accessibility& accessibility, workspace::RunningApplications& applications) {
  using R = MacPointerApplicationTargetRejection;
  AXElementRef systemWide = accessibility.systemWideElement();
  workspace::AXResult<AXElementRef> hit =
      accessibility.elementAtPosition(*systemWide, static_cast<float>(at.x), static_cast<float>(at.y));
  if (!hit.ok() || !hit.value()) return R::elementUnavailable;
  const AXElementRef& element = hit.value();

  AXElementRef window;
  workspace::AXResult<workspace::AXValue> role = element->attributeValue("AXRole");
  const std::string* roleText = role.ok() ? std::get_if<std::string>(&role.value()) : nullptr;
  if (roleText && *roleText == "AXWindow")
    window = element;
  else
    window = elementAttribute(*element, "AXWindow");
  if (!window) return R::windowUnavailable;

  workspace::AXResult<workspace::ProcessId> pid = window->processIdentifier();
  if (!pid.ok() || pid.value() < 1) return R::processUnavailable;

  AXElementRef focused = elementAttribute(*accessibility.applicationElement(pid.value()), "AXFocusedWindow");
  if (!focused) return R::focusedWindowUnavailable;
  if (!window->isEqual(*focused)) return R::pointerWindowIsNotFocused;

  return MacPointerApplicationTarget{pid.value(), applications.bundleIdentifier(pid.value()),
                                     applications.frontmostApplicationPID() == pid.value()};
}

}  // namespace lq
