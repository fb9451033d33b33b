// The save panel (Qt's own file dialog, never the desktop's native one, so it behaves the same
// everywhere and tests can answer it), the clipboard and opening addresses.

#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include "platform/qt/QtInternal.h"
#include "platform/qt/QtUserInterface.h"

namespace lq::qt {
namespace {

using detail::toQString;

class QtSavePanel final : public ui::SavePanel {
 public:
  void beginSheet(const ui::SavePanelOptions& options, const ui::Window* window, Completion completion) override {
    QWidget* parent = detail::widgetOf(window);
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName("lq.savePanel");
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (!options.directory.empty()) dialog->setDirectory(QString::fromStdString(options.directory.string()));
    dialog->selectFile(toQString(options.suggestedFileName));
    auto done = std::make_shared<bool>(false);
    QObject::connect(
        dialog, &QDialog::finished, dialog, [dialog, done, completion = std::move(completion)](int result) mutable {
          if (*done) return;
          *done = true;
          std::optional<std::filesystem::path> file;
          if (result == QDialog::Accepted) {
            const auto files = dialog->selectedFiles();
            if (!files.isEmpty()) file = std::filesystem::path(files.first().toStdString());
          }
          if (!completion) return;
          QMetaObject::invokeMethod(
              qApp, [completion = std::move(completion), file] { completion(file); }, Qt::QueuedConnection);
        });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
  }
};

class QtClipboard final : public ui::Clipboard {
 public:
  void setText(const std::string& text) override {
    auto* clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(toQString(text), QClipboard::Clipboard);
  }
  std::optional<std::string> text() const override {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
  }
};

class QtUrlOpener final : public ui::UrlOpener {
 public:
  bool open(const std::string& url) override {
    QUrl parsed(toQString(url), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return false;
    return QDesktopServices::openUrl(parsed);
  }
};

}  // namespace

std::shared_ptr<ui::SavePanel> makeSavePanel() { return std::make_shared<QtSavePanel>(); }
std::shared_ptr<ui::Clipboard> makeClipboard() { return std::make_shared<QtClipboard>(); }
std::shared_ptr<ui::UrlOpener> makeUrlOpener() { return std::make_shared<QtUrlOpener>(); }

}  // namespace lq::qt
