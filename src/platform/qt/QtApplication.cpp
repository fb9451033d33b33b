#include "platform/qt/QtApplication.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <cassert>
#include <cstdlib>
#include <memory>

namespace lq::qt {
namespace {

QtApplication* gApplication = nullptr;
std::function<void()>* gAboutToQuit = nullptr;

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

bool QtApplication::isSystemTrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

std::string QtApplication::platformName() const { return QGuiApplication::platformName().toStdString(); }

}  // namespace lq::qt
