#include "input/MacLauncherAXReader.h"

#include <cmath>

#include "diagnostics/StartupDiagnostics.h"

namespace lq {

using workspace::AXElement;
using workspace::AXElementRef;
using workspace::AXError;

namespace {

constexpr std::string_view kChildren = "AXChildren";

struct WalkEntry {
  AXElementRef element;
  int depth;
  bool inScope;
};

// One walk: the tree, the evidence and the trace.
class Walk {
 public:
  Walk(const MacLauncherAXContext& context, const Rect& bounds, bool legacy, double deadline)
      : context_(context), bounds_(bounds), legacy_(legacy), deadline_(deadline) {
    tracing_ = legacy && context.diagnosticsEnabled && context.diagnosticsEnabled();
  }

  MacLauncherAXEvidence run(workspace::ProcessId pid) {
    stack_.push_back({context_.accessibility.applicationElement(pid), 0, false});
    while (!stack_.empty() && !finished_) {
      WalkEntry entry = std::move(stack_.back());
      stack_.pop_back();
      if (context_.uptimeSeconds() >= deadline_ || nodes_ >= MacLauncherAXReader::kMaximumNodes) {
        evidence_.complete = false;
        break;
      }
      visit(entry);
    }
    if (tracing_) writeTrace();
    return evidence_;
  }

 private:
  void trace(std::string entry) {
    if (tracing_ && trace_.size() < MacLauncherAXReader::kMaximumTraceEntries) trace_.push_back(std::move(entry));
  }

  void visit(const WalkEntry& entry) {
    ++nodes_;
    const AXElement& element = *entry.element;
    (void)element.setMessagingTimeout(MacLauncherAXReader::kMessagingTimeoutSeconds);
    std::optional<std::string> role = MacLauncherAXReader::string(element, "AXRole");
    trace("d" + std::to_string(entry.depth) + ":" + role.value_or("nil"));

    bool inScope = entry.inScope;
    if (legacy_ && role == "AXGroup") {
      std::optional<Rect> f = MacLauncherAXReader::frame(element);
      if (f && MacLauncherAXReader::matches(*f, bounds_)) inScope = true;
    }
    if (legacy_ && entry.depth == 1 && role == "AXList") return;
    if (role == "AXWindow") {
      std::optional<Rect> f = MacLauncherAXReader::frame(element);
      if (!f || !MacLauncherAXReader::matches(*f, bounds_)) {
        trace("window-frame-mismatch");
        return;
      }
      inScope = true;
    }

    if (inScope) {
      if (legacy_ && role == "AXGrid") evidence_.hasLegacyGrid = true;
      std::optional<std::string> identifier = MacLauncherAXReader::string(element, "AXIdentifier");
      std::optional<std::string> subrole = MacLauncherAXReader::string(element, "AXSubrole");
      bool readsValue = role == "AXTextField" || role == "AXSearchField" || subrole == "AXSearchField" ||
                        identifier == "SpotlightSearchField";
      std::optional<std::string> value;
      if (readsValue) value = MacLauncherAXReader::string(element, "AXValue");
      std::optional<std::string> description = MacLauncherAXReader::string(element, "AXDescription");
      std::optional<std::string> title = MacLauncherAXReader::string(element, "AXTitle");
      evidence_.observe(role, subrole, identifier, description, title, value);
      if (!legacy_) {
        if (evidence_.hasSearchField && (evidence_.hasAppsGrid || evidence_.hasAlphabeticGrid)) {
          finished_ = true;
          return;
        }
      } else if (value && (subrole == "AXSearchField" || role == "AXSearchField")) {
        finished_ = true;
        return;
      }
    }

    if (entry.depth < MacLauncherAXReader::kMaximumDepth)
      pushChildren(element, entry.depth, inScope, role);
    else
      evidence_.complete = false;
  }

  void pushChildren(const AXElement& element, int depth, bool inScope, const std::optional<std::string>& role) {
    workspace::AXResult<std::int64_t> count = element.attributeValueCount(kChildren);
    if (!count.ok()) {
      if (count.error() != AXError::noValue && count.error() != AXError::attributeUnsupported)
        evidence_.complete = false;
      return;
    }
    trace("children=" + std::to_string(count.value()) + ",error=0");
    if (count.value() > MacLauncherAXReader::kMaximumChildren) evidence_.complete = false;
    if (count.value() <= 0) return;
    workspace::AXResult<std::vector<AXElementRef>> children =
        element.attributeValues(kChildren, 0, std::min(count.value(), MacLauncherAXReader::kMaximumChildren));
    if (!children.ok()) {
      evidence_.complete = false;
      return;
    }
    const std::vector<AXElementRef>& list = children.value();
    if (legacy_ && inScope && role == "AXRadioGroup") {
      bool allPageButtons = list.size() >= 2;
      for (const AXElementRef& child : list)
        if (MacLauncherAXReader::string(*child, "AXRole") != "AXRadioButton") allPageButtons = false;
      if (allPageButtons) evidence_.legacyPageCount = static_cast<std::int64_t>(list.size());
      if (evidence_.complete && !evidence_.hasNonemptySearch &&
          ((evidence_.hasReadableSearch && evidence_.hasSearchField) ||
           (evidence_.legacyPageCount > 1 && evidence_.hasLegacyGrid))) {
        finished_ = true;
        return;
      }
    }
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack_.push_back({*it, depth + 1, inScope});
  }

  void writeTrace() {
    std::string joined;
    for (const std::string& t : trace_) {
      if (!joined.empty()) joined += ';';
      joined += t;
    }
    StartupDiagnostics::launcherLogger().notice(
        "launcher_ax trusted=%{bool}d nodes=%ld search=%{bool}d readable=%{bool}d nonempty=%{bool}d "
        "complete=%{bool}d grid=%{bool}d pages=%ld trace=%{public}s",
        {context_.accessibility.isProcessTrusted(), nodes_, evidence_.hasSearchField, evidence_.hasReadableSearch,
         evidence_.hasNonemptySearch, evidence_.complete, evidence_.hasLegacyGrid, evidence_.legacyPageCount, joined});
  }

  const MacLauncherAXContext& context_;
  Rect bounds_;
  bool legacy_;
  double deadline_;
  bool tracing_ = false;
  bool finished_ = false;
  long nodes_ = 0;
  MacLauncherAXEvidence evidence_;
  std::vector<WalkEntry> stack_;
  std::vector<std::string> trace_;
};

}  // namespace

bool MacLauncherAXReader::overlapsSomeDisplay(const Rect& frame, const std::vector<Rect>& displays) {
  for (const Rect& display : displays) {
    Rect common = frame.intersection(display);
    if (common.width() > kDisplacement && common.height() > kDisplacement) return true;
  }
  return false;
}

bool MacLauncherAXReader::matches(const Rect& a, const Rect& b, double tolerance) {
  return std::abs(a.minX() - b.minX()) <= tolerance && std::abs(a.minY() - b.minY()) <= tolerance &&
         std::abs(a.width() - b.width()) <= tolerance && std::abs(a.height() - b.height()) <= tolerance;
}

std::optional<Rect> MacLauncherAXReader::frame(const AXElement& element) {
  workspace::AXResult<workspace::AXValue> position = element.attributeValue("AXPosition");
  if (!position.ok() || !std::holds_alternative<Point>(position.value())) return std::nullopt;
  workspace::AXResult<workspace::AXValue> size = element.attributeValue("AXSize");
  if (!size.ok() || !std::holds_alternative<Size>(size.value())) return std::nullopt;
  return Rect{std::get<Point>(position.value()), std::get<Size>(size.value())};
}

std::optional<std::string> MacLauncherAXReader::string(const AXElement& element, std::string_view attribute) {
  workspace::AXResult<workspace::AXValue> value = element.attributeValue(attribute);
  if (!value.ok()) return std::nullopt;
  if (const std::string* text = std::get_if<std::string>(&value.value())) return *text;
  return std::nullopt;
}

MacLauncherAXEvidence MacLauncherAXReader::read(const MacLauncherAXContext& context, workspace::ProcessId pid,
                                                const Rect& bounds, bool legacy, double deadline) {
  return Walk(context, bounds, legacy, deadline).run(pid);
}

bool MacLauncherAXReader::hasDesktopDisplacement(const MacLauncherAXContext& context, workspace::ProcessId pid,
                                                 const Rect& rendered, const std::vector<Rect>& displays,
                                                 double deadline) {
  if (context.uptimeSeconds() >= deadline) return false;
  AXElementRef application = context.accessibility.applicationElement(pid);
  (void)application->setMessagingTimeout(kMessagingTimeoutSeconds);
  workspace::AXResult<std::int64_t> count = application->attributeValueCount("AXWindows");
  if (!count.ok() || count.value() < 1) return false;
  workspace::AXResult<std::vector<AXElementRef>> windows =
      application->attributeValues("AXWindows", 0, std::min(count.value(), kMaximumWindows));
  if (!windows.ok()) return false;
  for (const AXElementRef& window : windows.value()) {
    if (context.uptimeSeconds() >= deadline) return false;
    (void)window->setMessagingTimeout(kMessagingTimeoutSeconds);
    std::optional<Rect> f = frame(*window);
    if (!f || std::abs(f->width() - rendered.width()) > kFrameTolerance ||
        std::abs(f->height() - rendered.height()) > kFrameTolerance)
      continue;
    if (std::abs(f->minX() - rendered.minX()) <= kDisplacement &&
        std::abs(f->minY() - rendered.minY()) <= kDisplacement)
      continue;
    if (overlapsSomeDisplay(*f, displays)) return true;
  }
  return false;
}

}  // namespace lq
