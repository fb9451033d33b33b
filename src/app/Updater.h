#pragma once
// The software-update framework as the update controller uses it: a standard updater that
// checks a signed feed, with the few operations below. Linux builds have no such framework
// and are never configured for updates; tests drive the configured paths with a fake.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/Result.h"

namespace lq {

// What the updater asks of, and tells, its owner.
class UpdaterDelegate {
 public:
  virtual ~UpdaterDelegate() = default;
  // The feed to read, asked whenever the updater needs it.
  virtual std::string feedURLString() = 0;
  // An update is about to be installed.
  virtual void updaterWillInstallUpdate() = 0;
  // An installation was aborted (the error is not inspected).
  virtual void updaterDidAbort(const std::string& error) = 0;
};

class Updater {
 public:
  virtual ~Updater() = default;
  // A check the user asked for.
  virtual void checkForUpdates() = 0;
  // The framework's own setting, kept by the framework.
  virtual bool automaticallyChecksForUpdates() const = 0;
  virtual void setAutomaticallyChecksForUpdates(bool automatically) = 0;
  // A check, download or installation is under way.
  virtual bool sessionInProgress() const = 0;
  // Restarts the framework's schedule of checks after a short delay (the feed changed).
  virtual void resetUpdateCycleAfterShortDelay() = 0;
};

// Makes and starts the updater for `delegate` (held weakly); the reason when it cannot start.
using UpdaterStarter = std::function<Result<std::shared_ptr<Updater>, std::string>(std::weak_ptr<UpdaterDelegate>)>;

// This platform's updater: none. Starting always fails.
UpdaterStarter platformUpdaterStarter();

}  // namespace lq
