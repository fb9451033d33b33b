#pragma once
// A software-update framework that does what the test says and records what it was asked.

#include <memory>
#include <string>
#include <vector>

#include "app/Updater.h"

namespace lq::testing {

class FakeUpdater final : public Updater {
 public:
  void checkForUpdates() override { calls.push_back("check"); }
  bool automaticallyChecksForUpdates() const override { return automatic; }
  void setAutomaticallyChecksForUpdates(bool on) override {
    automatic = on;
    calls.push_back(on ? "automatic=on" : "automatic=off");
  }
  bool sessionInProgress() const override { return inSession; }
  void resetUpdateCycleAfterShortDelay() override { calls.push_back("reset"); }

  bool automatic = false;
  bool inSession = false;
  std::vector<std::string> calls;
  std::weak_ptr<UpdaterDelegate> delegate;
};

// A starter that hands out `updater` (or fails with `error` when it is null).
inline UpdaterStarter starterOf(std::shared_ptr<FakeUpdater> updater, std::string error = "failed") {
  return [updater, error](std::weak_ptr<UpdaterDelegate> delegate) -> Result<std::shared_ptr<Updater>, std::string> {
    if (!updater) return failure(error);
    updater->delegate = delegate;
    return std::shared_ptr<Updater>(updater);
  };
}

}  // namespace lq::testing
