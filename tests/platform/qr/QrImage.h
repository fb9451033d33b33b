#pragma once
// Test helpers: draw a module matrix into a PBM file and read it back with zbar's scanner,
// the way a phone's camera would see the symbol.

#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/qr/QrCode.h"

namespace lq::testing {

inline bool haveZbarimg() { return std::system("command -v zbarimg >/dev/null 2>&1") == 0; }

// A plain PBM: `scale` pixels per module, the quiet zone around the symbol.
inline bool writePbm(const qr::ModuleMatrix& matrix, const std::filesystem::path& file, int scale = 8) {
  const int quiet = qr::ModuleMatrix::kQuietZoneModules;
  const int pixels = (matrix.size() + 2 * quiet) * scale;
  std::ofstream out(file);
  out << "P1\n" << pixels << ' ' << pixels << '\n';
  for (int py = 0; py < pixels; ++py) {
    for (int px = 0; px < pixels; ++px) {
      const int x = px / scale - quiet, y = py / scale - quiet;
      const bool dark = x >= 0 && y >= 0 && x < matrix.size() && y < matrix.size() && matrix.isDark(x, y);
      out << (dark ? '1' : '0') << (px + 1 == pixels ? '\n' : ' ');
    }
  }
  return static_cast<bool>(out.flush());
}

// The text of the one symbol zbarimg finds in `file`; nothing when it finds none.
inline std::optional<std::string> decodeWithZbarimg(const std::filesystem::path& file) {
  const std::string command = "zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
  const int status = ::pclose(pipe);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  if (!text.empty() && text.back() == '\n') text.pop_back();  // --raw ends each symbol with a line break
  return text;
}

}  // namespace lq::testing
