// The status item as a tray icon. Under an XEmbed tray host (trayer, many panels) Qt embeds a
// small window of the application's class and pops the mirrored menu up itself; under a
// StatusNotifier host Qt exports the same menu. Qt's own D-Bus use stays inside Qt.

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include "platform/qt/QtInternal.h"
#include "platform/qt/QtMenuMirror.h"
#include "platform/qt/QtUserInterface.h"

namespace lq::qt {
namespace {

class QtStatusItem final : public ui::StatusItem {
 public:
  QtStatusItem() : tray_(new QSystemTrayIcon()) {
    QObject::connect(tray_.data(), &QSystemTrayIcon::activated, tray_.data(),
                     [this](QSystemTrayIcon::ActivationReason reason) {
                       // A left click opens the menu too (a right click opens it by itself).
                       if (reason != QSystemTrayIcon::Trigger || !mirror_) return;
                       auto* menu = static_cast<QMenu*>(mirror_->nativeMenu());
                       if (menu && !menu->isVisible()) menu->popup(QCursor::pos());
                     });
  }
  ~QtStatusItem() override {
    if (tray_) {
      tray_->hide();
      tray_->setContextMenu(nullptr);
      tray_->deleteLater();
    }
  }

  void setTitle(std::string title) override { title_ = std::move(title); }
  void setImage(std::optional<ui::Image> image) override {
    image_ = std::move(image);
    updateIcon();
  }
  void setImagePosition(ui::ImagePosition position) override {
    position_ = position;
    updateIcon();
  }
  void setToolTip(std::string toolTip) override { tray_->setToolTip(detail::toQString(toolTip)); }
  void setAccessibilityLabel(std::string label) override { accessibilityLabel_ = std::move(label); }
  void setIdentifier(std::string identifier) override { tray_->setObjectName(detail::toQString(identifier)); }
  void setMenu(std::shared_ptr<ui::Menu> menu) override {
    tray_->setContextMenu(nullptr);
    mirror_.reset();
    if (!menu) return;
    mirror_ = std::make_unique<QtMenuMirror>(std::move(menu));
    tray_->setContextMenu(static_cast<QMenu*>(mirror_->nativeMenu()));
  }
  bool isHostAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

 private:
  void updateIcon() {
    QIcon icon;
    if (image_ && position_ == ui::ImagePosition::imageOnly) icon = detail::iconFor(*image_);
    tray_->setIcon(icon);
    // Shown once it has something to show; Qt keeps it until a tray host takes it.
    if (!icon.isNull() && !tray_->isVisible()) tray_->show();
  }

  QPointer<QSystemTrayIcon> tray_;
  std::unique_ptr<QtMenuMirror> mirror_;
  std::optional<ui::Image> image_;
  ui::ImagePosition position_ = ui::ImagePosition::noImage;
  std::string title_;
  std::string accessibilityLabel_;
};

}  // namespace

std::shared_ptr<ui::StatusItem> makeStatusItem() { return std::make_shared<QtStatusItem>(); }

}  // namespace lq::qt
