#pragma once
// Gives a test its own empty shared support record and puts the previous one back afterwards.

#include <memory>

#include "diagnostics/SupportDiagnostics.h"

namespace lq {

class SharedSupportDiagnosticsScope {
 public:
  SharedSupportDiagnosticsScope()
      : diagnostics_(std::make_shared<SupportDiagnostics>()), previous_(SupportDiagnostics::setShared(diagnostics_)) {}
  ~SharedSupportDiagnosticsScope() { SupportDiagnostics::setShared(std::move(previous_)); }
  SharedSupportDiagnosticsScope(const SharedSupportDiagnosticsScope&) = delete;
  SharedSupportDiagnosticsScope& operator=(const SharedSupportDiagnosticsScope&) = delete;

  SupportDiagnostics& diagnostics() { return *diagnostics_; }

 private:
  std::shared_ptr<SupportDiagnostics> diagnostics_;
  std::shared_ptr<SupportDiagnostics> previous_;
};

}  // namespace lq
