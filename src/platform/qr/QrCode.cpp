#include "platform/qr/QrCode.h"

#include <qrencode.h>

#include <limits>
#include <memory>

namespace lq::qr {
namespace {

QRecLevel nativeLevel(ErrorCorrection level) {
  switch (level) {
    case ErrorCorrection::low: return QR_ECLEVEL_L;
    case ErrorCorrection::medium: return QR_ECLEVEL_M;
    case ErrorCorrection::quartile: return QR_ECLEVEL_Q;
    case ErrorCorrection::high: return QR_ECLEVEL_H;
  }
  return QR_ECLEVEL_M;
}

struct QRcodeDeleter {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

}  // namespace

std::optional<ModuleMatrix> encode(std::string_view bytes, ErrorCorrection level) {
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  // Byte mode throughout (version 0: the smallest that fits), as a phone's scanner expects
  // for a URL with lower-case letters.
  std::unique_ptr<QRcode, QRcodeDeleter> code(QRcode_encodeData(
      static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0, nativeLevel(level)));
  if (!code || code->width <= 0) return std::nullopt;
  const int size = code->width;
  std::vector<bool> dark(static_cast<std::size_t>(size) * size);
  // Bit 0 of each byte is the module's colour (1 dark); the other bits describe its role.
  for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = (code->data[i] & 1) != 0;
  return ModuleMatrix(size, std::move(dark));
}

}  // namespace lq::qr
