#include "platform/Bytes.h"

namespace lq {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int base64Value(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

std::string encode64(ByteView in, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  std::size_t rest = in.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// `text` holds no padding here; `tail` is its length mod 4 (never 1).
std::optional<Bytes> decode64(std::string_view text, bool url, bool canonical) {
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64Value(c, url);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  if (canonical && acc != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string toHex(ByteView bytes, bool upper) {
  const char* digits = upper ? kHexUpper : kHexLower;
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Bytes> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(hex[2 * i]);
    int lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::string base64Encode(ByteView bytes) { return encode64(bytes, kBase64, true); }
std::string base64UrlEncode(ByteView bytes) { return encode64(bytes, kBase64Url, false); }

std::optional<Bytes> base64Decode(std::string_view text, bool canonical) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string_view body = text.substr(0, text.size() - padding);
  // A third '=' or one in the middle is refused by the alphabet check in decode64.
  if (padding > 0 && body.size() % 4 == 0) return std::nullopt;
  return decode64(body, false, canonical);
}

std::optional<Bytes> base64UrlDecode(std::string_view text) { return decode64(text, true, false); }

void BigEndianWriter::u16(std::uint16_t v) {
  std::uint8_t b[2];
  storeU16(b, v);
  out_.insert(out_.end(), b, b + 2);
}
void BigEndianWriter::u32(std::uint32_t v) {
  std::uint8_t b[4];
  storeU32(b, v);
  out_.insert(out_.end(), b, b + 4);
}
void BigEndianWriter::u64(std::uint64_t v) {
  std::uint8_t b[8];
  storeU64(b, v);
  out_.insert(out_.end(), b, b + 8);
}

std::optional<std::uint8_t> BigEndianReader::u8() {
  if (remaining() < 1) return std::nullopt;
  return in_[pos_++];
}
std::optional<std::uint16_t> BigEndianReader::u16() {
  if (remaining() < 2) return std::nullopt;
  auto v = loadU16(in_.data() + pos_);
  pos_ += 2;
  return v;
}
std::optional<std::uint32_t> BigEndianReader::u32() {
  if (remaining() < 4) return std::nullopt;
  auto v = loadU32(in_.data() + pos_);
  pos_ += 4;
  return v;
}
std::optional<std::uint64_t> BigEndianReader::u64() {
  if (remaining() < 8) return std::nullopt;
  auto v = loadU64(in_.data() + pos_);
  pos_ += 8;
  return v;
}
std::optional<std::int16_t> BigEndianReader::i16() {
  auto v = u16();
  if (!v) return std::nullopt;
  return static_cast<std::int16_t>(*v);
}
std::optional<std::int32_t> BigEndianReader::i32() {
  auto v = u32();
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}
std::optional<std::int64_t> BigEndianReader::i64() {
  auto v = u64();
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}
std::optional<ByteView> BigEndianReader::bytes(std::size_t n) {
  if (remaining() < n) return std::nullopt;
  auto v = in_.subspan(pos_, n);
  pos_ += n;
  return v;
}
bool BigEndianReader::skip(std::size_t n) {
  if (remaining() < n) return false;
  pos_ += n;
  return true;
}

}  // namespace lq
