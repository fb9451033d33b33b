#pragma once
// What the shell's tests share: standard user defaults, a language choice and a support record
// of the test's own, put back afterwards.

#include <memory>
#include <string>
#include <vector>

#include "diagnostics/SharedSupportDiagnosticsScope.h"
#include "localization/HelperLocalization.h"
#include "platform/UserDefaults.h"

namespace lq::testing {

class ShellScope {
 public:
  explicit ShellScope(std::string language = "en")
      : defaults(UserDefaults::makeInMemory()), previous_(UserDefaults::standard()) {
    UserDefaults::setStandard(defaults);
    HelperLocalization::setPreferredLanguagesProvider([] { return std::vector<std::string>{"en-US"}; });
    select(std::move(language));
  }
  ~ShellScope() {
    HelperLocalization::setPreferredLanguagesProvider(nullptr);
    UserDefaults::setStandard(previous_);
  }
  ShellScope(const ShellScope&) = delete;
  ShellScope& operator=(const ShellScope&) = delete;

  // "auto" follows the preferred languages (English here).
  void select(std::string language) { defaults->setString(HelperLocalization::selectionKey, std::move(language)); }
  SupportDiagnostics& diagnostics() { return support_.diagnostics(); }

  std::shared_ptr<UserDefaults> defaults;

 private:
  std::shared_ptr<UserDefaults> previous_;
  SharedSupportDiagnosticsScope support_;
};

}  // namespace lq::testing
