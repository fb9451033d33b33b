#include "platform/qt/QtApplication.h"

#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QThread>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <memory>

namespace lq::qt {
namespace {

QtApplication* gApplication = nullptr;
std::function<void()>* gAboutToQuit = nullptr;
std::function<void(const std::string&)>* gDisplayLost = nullptr;
std::atomic<bool> gDisplayLostSeen{false};
QtMessageHandler gPreviousMessageHandler = nullptr;

// The xcb platform's words for a display connection that broke; it calls exit(1) right after
// (from its event dispatch on the main thread), which would run static destructors under the
// helper's running threads and skip its stop order.
bool isDisplayConnectionLoss(QtMsgType type, const QString& message) {
  return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"));
}

void onToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (isDisplayConnectionLoss(type, message) && qApp && QThread::currentThread() == qApp->thread() && gDisplayLost &&
      *gDisplayLost) {
    if (gDisplayLostSeen.exchange(true)) ::_exit(1);
    (*gDisplayLost)(message.toStdString());
    // The handler was to end the process; the toolkit's exit(1) must not follow regardless.
    ::_exit(1);
  }
  if (gPreviousMessageHandler) gPreviousMessageHandler(type, context, message);
}

void configure(const ApplicationOptions& options) {
  QApplication::setApplicationName(QString::fromStdString(options.applicationName));
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(options.displayName));
  if (!options.desktopFileName.empty())
    QGuiApplication::setDesktopFileName(QString::fromStdString(options.desktopFileName));
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
    if (gAboutToQuit && *gAboutToQuit) (*gAboutToQuit)();
  });
}

}  // namespace

QtApplication& QtApplication::start(int& argc, char** argv, const ApplicationOptions& options) {
  if (gApplication) return *gApplication;
  // Never destroyed: objects of the shell may still refer to widgets while the process exits.
  new QApplication(argc, argv);
  gApplication = new QtApplication();
  gAboutToQuit = new std::function<void()>();
  gDisplayLost = new std::function<void(const std::string&)>();
  gPreviousMessageHandler = qInstallMessageHandler(onToolkitMessage);
  configure(options);
  return *gApplication;
}

QtApplication& QtApplication::ensure() {
  // Tests draw off screen unless they ask for a display themselves.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "lumiquill-test";
  static char* argv[] = {name, nullptr};
  return start(argc, argv, ApplicationOptions{"lumiquill-test", "Lumiquill Helper", {}});
}

bool QtApplication::exists() { return gApplication != nullptr; }

int QtApplication::run() { return QApplication::exec(); }

void QtApplication::quit(int code) { QCoreApplication::exit(code); }

void QtApplication::setOnAboutToQuit(std::function<void()> handler) { *gAboutToQuit = std::move(handler); }

void QtApplication::setOnDisplayLost(std::function<void(const std::string& reason)> handler) {
  *gDisplayLost = std::move(handler);
}

bool QtApplication::isSystemTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::string QtApplication::platformName() const { return QGuiApplication::platformName().toStdString(); }

}  // namespace lq::qt
