#pragma once
// The pieces of the post-event permission flow that the application delegate drives: the
// request coordinator (status alert, arming the recovery before asking, the one fallback to the
// settings pane per armed generation), its small value types, the alerts' contents and the two
// presenters on the toolkit-neutral alerts.
//
// On X11 the permission is "the display offers XTEST": there is nothing to ask for and no
// settings pane to open, so a request only reads the permission again and the fallback ends in
// the `settingsFailed` alert, whose guidance explains what the session needs.
//
// Main thread only. The coordinator is owned through shared_ptr: its alert's set-up callback
// holds it weakly, its scheduled fallback strongly (until it has run).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Bundle.h"
#include "platform/SerialQueue.h"
#include "platform/ui/Alert.h"

namespace lq {

enum class AccessibilitySetupFallbackDecision { openSettings, skipInactiveGeneration };
enum class AccessibilitySettingsOpenResult { primary, fallback, failed };
std::string_view rawValue(AccessibilitySetupFallbackDecision decision);
std::string_view rawValue(AccessibilitySettingsOpenResult result);

struct AccessibilityPermissionDiagnosticEvent {
  struct Request {
    bool currentAccess;
  };
  struct RequestImmediateResult {
    bool granted;
  };
  struct FallbackDecision {
    AccessibilitySetupFallbackDecision decision;
  };
  struct OpenResult {
    AccessibilitySettingsOpenResult result;
  };
  std::variant<Request, RequestImmediateResult, FallbackDecision, OpenResult> value;

  // Writes the event's line on the Startup logger.
  void log() const;
};

enum class AccessibilityPermissionFeedback { accessGranted, accessRequired, settingsFailed, restartFailed };

// Whether a permission set-up waits for the user's explicit finish (and for which arming).
struct AccessibilityPermissionRecoveryState {
  struct AwaitingExplicitFinish {
    std::uint64_t generation = 0;
    bool fallbackIssued = false;
    bool operator==(const AwaitingExplicitFinish&) const = default;
  };
  // Absent: idle.
  std::optional<AwaitingExplicitFinish> phase;

  bool isIdle() const { return !phase.has_value(); }
  bool awaits(std::uint64_t generation) const { return phase && phase->generation == generation; }
};

struct AccessibilityPermissionRecoveryEvent {
  enum class Kind { arm, finish };
  Kind kind;
  std::uint64_t generation;
  static AccessibilityPermissionRecoveryEvent arm(std::uint64_t g) { return {Kind::arm, g}; }
  static AccessibilityPermissionRecoveryEvent finish(std::uint64_t g) { return {Kind::finish, g}; }
};

// The next armed generation: one more, and 1 after the largest value (never 0).
constexpr std::uint64_t nextRecoveryGeneration(std::uint64_t current) {
  return current == UINT64_MAX ? 1 : current + 1;
}

// Opens the permission settings pane. `openURL` answers whether it opened; on Linux there is no
// such pane, so linux() answers false for both addresses.
struct AccessibilitySystemSettingsOpener {
  static constexpr std::string_view primaryURL =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
  static constexpr std::string_view fallbackURL = "x-apple.systempreferences:com.apple.preference.security";
  std::function<bool(const std::string& url)> openURL;

  static AccessibilitySystemSettingsOpener linux();
  // primaryURL, else fallbackURL; which one opened, or `failed`.
  AccessibilitySettingsOpenResult open() const;
};

class AccessibilitySetupScheduling {
 public:
  virtual ~AccessibilitySetupScheduling() = default;
  virtual void schedule(double afterSeconds, std::function<void()> action) = 0;
};

// On the main queue after the delay.
class DispatchAccessibilitySetupScheduler final : public AccessibilitySetupScheduling {
 public:
  explicit DispatchAccessibilitySetupScheduler(std::shared_ptr<SerialQueue> mainQueue)
      : mainQueue_(std::move(mainQueue)) {}
  void schedule(double afterSeconds, std::function<void()> action) override;

 private:
  std::shared_ptr<SerialQueue> mainQueue_;
};

struct AccessibilityHelperIdentity {
  std::string displayName;
  std::string bundlePath;
  // "CFBundleDisplayName", else "CFBundleName" (each only when not blank; trimmed), else
  // "Lumiquill Helper".
  static AccessibilityHelperIdentity make(const InfoDictionary& info, std::string bundlePath);
};

struct AccessibilityPermissionAlertContent {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  // In the current language.
  static AccessibilityPermissionAlertContent make(AccessibilityPermissionFeedback feedback,
                                                  const AccessibilityHelperIdentity& identity);
};

class AccessibilityFeedbackPresenting {
 public:
  virtual ~AccessibilityFeedbackPresenting() = default;
  // Shows the alert modally. For accessGranted and accessRequired, the first button runs
  // `setUpAccessibility` (when given); the other kinds do nothing after closing.
  virtual void present(AccessibilityPermissionFeedback feedback, std::function<void()> setUpAccessibility) = 0;
};

class AlertAccessibilityFeedbackPresenter final : public AccessibilityFeedbackPresenting {
 public:
  AlertAccessibilityFeedbackPresenter(std::shared_ptr<ui::AlertPresenter> alerts, AccessibilityHelperIdentity identity)
      : alerts_(std::move(alerts)), helperIdentity_(std::move(identity)) {}
  void present(AccessibilityPermissionFeedback feedback, std::function<void()> setUpAccessibility) override;

 private:
  std::shared_ptr<ui::AlertPresenter> alerts_;
  AccessibilityHelperIdentity helperIdentity_;
};

class RuntimeInputHealthPresenting {
 public:
  virtual ~RuntimeInputHealthPresenting() = default;
  // "Input Needs Restart", modally: the first button restarts, the second opens the settings.
  virtual void present(std::function<void()> restartHelper, std::function<void()> openAccessibilitySettings) = 0;
};

class AlertRuntimeInputHealthPresenter final : public RuntimeInputHealthPresenting {
 public:
  explicit AlertRuntimeInputHealthPresenter(std::shared_ptr<ui::AlertPresenter> alerts) : alerts_(std::move(alerts)) {}
  void present(std::function<void()> restartHelper, std::function<void()> openAccessibilitySettings) override;

 private:
  std::shared_ptr<ui::AlertPresenter> alerts_;
};

// One permission request: made fresh for each, kept alive by its scheduled fallback.
class AccessibilityPermissionRequestCoordinator final
    : public std::enable_shared_from_this<AccessibilityPermissionRequestCoordinator> {
 public:
  struct Fields {
    std::function<bool()> hasPostEventAccess;
    std::function<bool()> requestPostEventAccess;
    // Arms a new recovery generation and returns it (0 when the delegate is gone).
    std::function<std::uint64_t()> armRecovery;
    std::function<bool(std::uint64_t generation)> isRecoveryActive;
    std::function<AccessibilitySetupFallbackDecision(std::uint64_t generation)> fallbackDecision;
    std::shared_ptr<AccessibilitySetupScheduling> scheduler;
    AccessibilitySystemSettingsOpener settingsOpener;
    std::shared_ptr<AccessibilityFeedbackPresenting> presenter;
    std::function<void(const AccessibilityPermissionDiagnosticEvent&)> diagnostic;
  };
  static constexpr double fallbackDelaySeconds = 0.5;

  static std::shared_ptr<AccessibilityPermissionRequestCoordinator> make(Fields fields);

  // Reports the current access and shows the status alert; its set-up button runs the set-up
  // before this returns (the alert is modal).
  void request();

 private:
  explicit AccessibilityPermissionRequestCoordinator(Fields fields) : f_(std::move(fields)) {}
  void setUp();
  void fallback(std::uint64_t generation);
  void report(AccessibilityPermissionDiagnosticEvent event) const {
    if (f_.diagnostic) f_.diagnostic(event);
  }

  Fields f_;
};

}  // namespace lq
