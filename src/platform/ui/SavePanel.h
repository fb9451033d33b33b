#pragma once
// The dialog that asks where to save a file. Main thread only.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace lq::ui {

class Window;

struct SavePanelOptions {
  std::string suggestedFileName;
  // Where the panel starts; empty for the user's usual place.
  std::filesystem::path directory;
};

class SavePanel {
 public:
  // The chosen file, or nothing when the user cancelled.
  using Completion = std::function<void(const std::optional<std::filesystem::path>& file)>;

  virtual ~SavePanel() = default;
  // Shows the panel as a sheet on `window` (on its own without one) and returns at once;
  // `completion` runs exactly once on the main queue. Choosing an existing file has already
  // been confirmed with the user when the completion runs.
  virtual void beginSheet(const SavePanelOptions& options, const Window* window, Completion completion) = 0;
};

}  // namespace lq::ui
