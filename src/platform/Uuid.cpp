#include "platform/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Bytes.h"

namespace lq {

Uuid Uuid::random() {
  Storage b{};
  std::size_t got = 0;
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no kernel randomness: nothing sensible can go on
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return std::nullopt;
    if (!dash) hex += text[i];
  }
  auto raw = fromHex(hex);
  if (!raw) return std::nullopt;
  Storage b{};
  std::copy(raw->begin(), raw->end(), b.begin());
  return Uuid(b);
}

std::string Uuid::string() const {
  std::string hex = toHex(bytes_, true);
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) +
         '-' + hex.substr(20);
}

}  // namespace lq
