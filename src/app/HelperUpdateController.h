#pragma once
// The software-update controls of the About submenu: "Check for Updates…", the automatic-checks
// switch and the update-source submenu (global feed or the China mainland mirror). Updates run
// only when the bundle says the build has a signed feed (a 32-byte public key and the ready
// flag); otherwise the items stay and the check explains that this build has no feed. The
// controller also tells the shell when an update is about to be installed and when an
// installation was aborted.
//
// Its type-level part, the status-record builder, is HelperInformationBuilder (it lives below
// the transports, which read it), so HelperUpdateController::helperInformation() reads as the
// update controller's.
//
// One instance, made by the application delegate at launch. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/Updater.h"
#include "diagnostics/HelperInformationBuilder.h"
#include "platform/Bundle.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Menu.h"

namespace lq {

class HelperUpdateController final : public HelperInformationBuilder,
                                     public UpdaterDelegate,
                                     public std::enable_shared_from_this<HelperUpdateController> {
 public:
  // "global" or "cn"; absent means global.
  static constexpr std::string_view sourceKey = "Lumiquill.HelperUpdateSource";
  static constexpr std::string_view globalSource = "global";
  static constexpr std::string_view chinaSource = "cn";
  static constexpr std::string_view feedPath = "/updates/helper/stable/appcast.xml";

  // Builds the five items and titles them; when the bundle is configured for updates, starts
  // the updater through `starter` (a failure is logged as "updater_start_failed" and the
  // controller goes on as if updates were not configured).
  static std::shared_ptr<HelperUpdateController> make(std::shared_ptr<UserDefaults> defaults, InfoDictionary info,
                                                      std::shared_ptr<ui::AlertPresenter> alerts,
                                                      UpdaterStarter starter = platformUpdaterStarter());
  HelperUpdateController(const HelperUpdateController&) = delete;
  HelperUpdateController& operator=(const HelperUpdateController&) = delete;

  const std::shared_ptr<ui::MenuItem>& checkItem() const { return checkItem_; }
  const std::shared_ptr<ui::MenuItem>& automaticItem() const { return automaticItem_; }
  const std::shared_ptr<ui::MenuItem>& sourceItem() const { return sourceItem_; }
  const std::shared_ptr<ui::MenuItem>& globalItem() const { return globalItem_; }
  const std::shared_ptr<ui::MenuItem>& chinaItem() const { return chinaItem_; }

  // Set by the application delegate.
  void setPrepareForInstallation(std::function<void()> callback) { prepareForInstallation_ = std::move(callback); }
  void setInstallationAborted(std::function<void()> callback) { installationAborted_ = std::move(callback); }

  // Read from the bundle's values and the defaults each time.
  bool configured() const;
  bool chinaReady() const;
  bool usesChina() const;
  static bool isConfigured(const InfoDictionary& info);

  bool hasUpdater() const { return updater_ != nullptr; }
  // Whether the updater has a check, download or installation under way (false without one).
  bool updateSessionInProgress() const;

  // Titles and states of the five items (see the header comment of each rule in the .cpp).
  void refreshLocalization();

  // Menu actions.
  void checkForUpdates();
  void toggleAutomaticChecks();
  void selectSource(ui::MenuItem& sender);

  // UpdaterDelegate.
  std::string feedURLString() override;
  void updaterWillInstallUpdate() override;
  void updaterDidAbort(const std::string& error) override;

  // "https://<host>/updates/helper/stable/appcast.xml" of the global and the China host (build
  // settings).
  static std::string globalFeedURL();
  static std::string chinaFeedURL();

 private:
  HelperUpdateController(std::shared_ptr<UserDefaults> defaults, InfoDictionary info,
                         std::shared_ptr<ui::AlertPresenter> alerts);
  void start(const UpdaterStarter& starter);

  std::shared_ptr<UserDefaults> defaults_;
  InfoDictionary info_;
  std::shared_ptr<ui::AlertPresenter> alerts_;
  std::shared_ptr<Updater> updater_;
  std::shared_ptr<ui::MenuItem> checkItem_;
  std::shared_ptr<ui::MenuItem> sourceItem_;
  std::shared_ptr<ui::MenuItem> automaticItem_;
  std::shared_ptr<ui::MenuItem> globalItem_;
  std::shared_ptr<ui::MenuItem> chinaItem_;
  std::function<void()> prepareForInstallation_;
  std::function<void()> installationAborted_;
};

}  // namespace lq
