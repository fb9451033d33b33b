// The QR pairing window on Qt Widgets: a fixed 420 × 520 window, titled and closable only,
// with the heading, the QR code, the countdown, the warning and the Cancel Pairing button in a
// column (14 points apart; 24 points at top and bottom, 32 at the sides). The QR code fills a
// 300 × 300 view with its four-module white quiet zone, each module drawn in whole pixels with
// no smoothing, so a picture of the screen decodes. The security-code sheet is a window-modal
// alert on this window (the layer's alert presenter), its Allow button disabled until enabled.

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/qt/QtInternal.h"
#include "platform/qt/QtUserInterface.h"

namespace lq::qt {
namespace {

using detail::toQString;

constexpr int kWidth = 420;
constexpr int kHeight = 520;
constexpr int kQRSide = 300;

// The top-level widget; reports every close (close box or close()).
class PairingWidget final : public QWidget {
 public:
  PairingWidget()
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->accept();
    if (auto handler = onClose) handler();
  }
};

QLabel* makeLabel(QWidget* parent, const char* name, bool wraps) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  label->setWordWrap(wraps);
  return label;
}

class QtPairingWindow final : public ui::PairingWindowView, public ui::Window, public detail::WidgetWindow {
 public:
  QtPairingWindow() : window_(new PairingWidget()), alerts_(makeAlertPresenter()) {
    window_->setObjectName(kPairingWindowIdentifier);
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->setFixedSize(kWidth, kHeight);
    window_->onClose = [this] {
      if (auto action = actions_.windowWillClose) action();
    };
    detail::closeOnEscapeAndCtrlW(window_);

    auto* stack = new QVBoxLayout(window_);
    stack->setSpacing(14);
    stack->setContentsMargins(32, 24, 32, 24);

    title_ = makeLabel(window_, "lq.pairingWindow.title", true);
    QFont headingFont = title_->font();
    headingFont.setPointSizeF(18);
    headingFont.setWeight(QFont::DemiBold);
    title_->setFont(headingFont);

    qrCode_ = new QLabel(window_);
    qrCode_->setObjectName("lq.pairingWindow.qrCode");
    qrCode_->setFixedSize(kQRSide, kQRSide);
    qrCode_->setAlignment(Qt::AlignCenter);

    countdown_ = makeLabel(window_, "lq.pairingWindow.countdown", false);
    warning_ = makeLabel(window_, "lq.pairingWindow.warning", true);

    cancel_ = new QPushButton(window_);
    cancel_->setObjectName("lq.pairingWindow.cancel");
    cancel_->setAutoDefault(false);
    QObject::connect(cancel_, &QPushButton::clicked, cancel_, [this] {
      if (auto action = actions_.cancelPressed) action();
    });

    stack->addWidget(title_);
    stack->addWidget(qrCode_, 0, Qt::AlignHCenter);
    stack->addWidget(countdown_);
    stack->addWidget(warning_);
    stack->addWidget(cancel_, 0, Qt::AlignHCenter);
  }

  ~QtPairingWindow() override {
    if (sheet_ && sheet_->isOpen()) sheet_->dismiss();
    // The widget goes later (this may run inside one of its signals); until then it must not
    // reach this object or be taken for a live window.
    if (cancel_) QObject::disconnect(cancel_.data(), nullptr, nullptr, nullptr);
    if (window_) {
      window_->onClose = nullptr;
      window_->hide();
      window_->setObjectName(QString());
      window_->deleteLater();
    }
  }

  QWidget* widget() const override { return window_.data(); }

  // ui::PairingWindowView

  void setActions(Actions actions) override { actions_ = std::move(actions); }
  void setWindowTitle(const std::string& text) override { setTitle(text); }
  void setTitleText(const std::string& text) override { setText(title_, text); }
  void setWarningText(const std::string& text) override { setText(warning_, text); }
  void setCancelTitle(const std::string& text) override {
    if (cancel_) cancel_->setText(detail::withoutMnemonics(text));
  }
  void setCountdownText(const std::string& text) override { setText(countdown_, text); }
  void setQRSymbol(const std::optional<qr::ModuleMatrix>& symbol) override {
    if (!qrCode_) return;
    if (!symbol) {
      qrCode_->clear();
      return;
    }
    qrCode_->setPixmap(QPixmap::fromImage(render(*symbol, kQRSide)));
  }

  void show() override {
    if (!window_) return;
    if (auto* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->availableGeometry();
      window_->move(area.center() - QPoint(kWidth / 2, kHeight / 2));
    }
    window_->showNormal();
    window_->raise();
    window_->activateWindow();
  }
  void close() override {
    if (window_) window_->close();
  }

  void beginSheet(const ui::PairingSheetContent& content, std::function<void(bool allowed)> ended) override {
    if (sheet_ && sheet_->isOpen()) sheet_->dismiss();
    ui::Alert alert;
    alert.message = content.messageText;
    alert.informativeText = content.informativeText;
    alert.buttons = {{content.allowTitle, false}, {content.rejectTitle, true}};
    alert.cancelButton = 1;  // Escape rejects
    sheet_ = alerts_->beginSheet(alert, this, [ended = std::move(ended)](const ui::AlertResponse& response) {
      if (ended) ended(response.chose(0));
    });
  }
  void enableSheetAllow() override {
    if (sheet_) sheet_->setButtonEnabled(0, true);
  }
  void endSheet() override {
    if (sheet_) std::exchange(sheet_, nullptr)->dismiss();
  }

  // ui::Window

  std::string title() const override { return window_ ? window_->windowTitle().toStdString() : std::string(); }
  void setTitle(std::string title) override {
    if (window_) window_->setWindowTitle(toQString(title));
  }
  bool isVisible() const override { return window_ && window_->isVisible(); }

  // The symbol with its quiet zone, scaled to `side` pixels by nearest module: every pixel is
  // exactly light or dark.
  static QImage render(const qr::ModuleMatrix& symbol, int side) {
    const int modules = symbol.size() + 2 * qr::ModuleMatrix::kQuietZoneModules;
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QRgb dark = qRgb(0, 0, 0);
    for (int y = 0; y < side; ++y) {
      const int my = y * modules / side - qr::ModuleMatrix::kQuietZoneModules;
      if (my < 0 || my >= symbol.size()) continue;
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < side; ++x) {
        const int mx = x * modules / side - qr::ModuleMatrix::kQuietZoneModules;
        if (mx >= 0 && mx < symbol.size() && symbol.isDark(mx, my)) line[x] = dark;
      }
    }
    return image;
  }

 private:
  static void setText(const QPointer<QLabel>& label, const std::string& text) {
    if (label) label->setText(toQString(text));
  }

  QPointer<PairingWidget> window_;
  QPointer<QLabel> title_;
  QPointer<QLabel> qrCode_;
  QPointer<QLabel> countdown_;
  QPointer<QLabel> warning_;
  QPointer<QPushButton> cancel_;
  std::shared_ptr<ui::AlertPresenter> alerts_;
  std::shared_ptr<ui::AlertHandle> sheet_;
  Actions actions_;
};

}  // namespace

std::shared_ptr<ui::PairingWindowView> makePairingWindowView() { return std::make_shared<QtPairingWindow>(); }

}  // namespace lq::qt
