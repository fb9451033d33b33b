#include "platform/ui/testing/FakeUserInterface.h"

namespace lq::ui::testing {

FakeAlertHandle::FakeAlertHandle(const Alert& alert, AlertPresenter::Completion completion)
    : completion_(std::move(completion)) {
  if (alert.buttons.empty()) enabled_.push_back(true);
  for (const auto& button : alert.buttons) enabled_.push_back(button.enabled);
}

void FakeAlertHandle::setButtonEnabled(std::size_t index, bool enabled) {
  if (open_ && index < enabled_.size()) enabled_[index] = enabled;
}

bool FakeAlertHandle::close(AlertResponse response) {
  if (!open_) return false;
  open_ = false;
  if (auto completion = std::move(completion_)) completion(response);
  return true;
}

AlertResponse FakeAlertPresenter::runModal(const Alert& alert, const Shown& shown) {
  auto handle = std::make_shared<FakeAlertHandle>(alert, nullptr);
  presented_.push_back({alert, true, nullptr, handle});
  if (shown) shown(handle);
  if (whileModal) {
    auto run = whileModal;
    run(alert);
  }
  AlertResponse response{std::size_t{0}, alert.textField ? alert.textField->initialText : std::string()};
  if (!scripted_.empty()) {
    response = std::move(scripted_.front());
    scripted_.pop_front();
  }
  if (!handle->isOpen()) response = {std::nullopt, response.text};  // dismissed from `shown`
  handle->close(response);
  return response;
}

std::shared_ptr<AlertHandle> FakeAlertPresenter::beginSheet(const Alert& alert, const Window* window,
                                                            Completion completion) {
  auto handle = std::make_shared<FakeAlertHandle>(alert, std::move(completion));
  presented_.push_back({alert, false, window, handle});
  return handle;
}

bool FakeAlertPresenter::answerSheet(AlertResponse response) {
  for (auto& p : presented_)
    if (!p.modal && p.handle->isOpen()) return p.handle->close(std::move(response));
  return false;
}

std::size_t FakeAlertPresenter::openSheetCount() const {
  std::size_t open = 0;
  for (const auto& p : presented_)
    if (!p.modal && p.handle->isOpen()) ++open;
  return open;
}

FakeTextWindow::FakeTextWindow(TextWindowOptions options)
    : options_(std::move(options)), title_(options_.title), buttons_(options_.buttons) {}

std::string FakeTextWindow::buttonTitle(std::size_t index) const {
  return index < buttons_.size() ? buttons_[index] : std::string();
}

void FakeTextWindow::setButtonTitle(std::size_t index, std::string title) {
  if (index < buttons_.size()) buttons_[index] = std::move(title);
}

void FakeTextWindow::press(std::size_t index) {
  if (action_ && index < buttons_.size()) action_(index);
}

std::shared_ptr<TextWindow> FakeWindowPresenter::makeTextWindow(const TextWindowOptions& options) {
  auto window = std::make_shared<FakeTextWindow>(options);
  windows_.push_back(window);
  return window;
}

bool FakeSavePanel::answer(std::optional<std::filesystem::path> file) {
  if (answered_ >= requests_.size()) return false;
  auto completion = std::move(requests_[answered_++].completion);
  if (completion) completion(file);
  return true;
}

}  // namespace lq::ui::testing
