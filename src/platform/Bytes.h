#pragma once
// Byte buffers and the one big-endian reader/writer every wire format goes through.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lq {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string_view asText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Lowercase unless `upper`.
std::string toHex(ByteView bytes, bool upper = false);
// Accepts either case; an odd length or a non-hex character gives nothing.
std::optional<Bytes> fromHex(std::string_view hex);

// Standard alphabet with '=' padding.
std::string base64Encode(ByteView bytes);
// Standard alphabet only: length a multiple of 4, padding only at the end, no white space,
// no other characters. With `canonical`, the unused bits of the last group must be zero.
std::optional<Bytes> base64Decode(std::string_view text, bool canonical = false);
// URL-safe alphabet ('-', '_'), no padding.
std::string base64UrlEncode(ByteView bytes);
std::optional<Bytes> base64UrlDecode(std::string_view text);

// Fixed-offset loads and stores; the caller guarantees the bounds.
inline std::uint16_t loadU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t loadU32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t loadU64(const std::uint8_t* p) {
  return (std::uint64_t{loadU32(p)} << 32) | loadU32(p + 4);
}
inline void storeU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void storeU32(std::uint8_t* p, std::uint32_t v) {
  storeU16(p, static_cast<std::uint16_t>(v >> 16));
  storeU16(p + 2, static_cast<std::uint16_t>(v));
}
inline void storeU64(std::uint8_t* p, std::uint64_t v) {
  storeU32(p, static_cast<std::uint32_t>(v >> 32));
  storeU32(p + 4, static_cast<std::uint32_t>(v));
}

// Appends big-endian values to a buffer it does not own.
class BigEndianWriter {
 public:
  explicit BigEndianWriter(Bytes& out) : out_(out) {}
  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void i16(std::int16_t v) { u16(static_cast<std::uint16_t>(v)); }
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void bytes(ByteView b) { out_.insert(out_.end(), b.begin(), b.end()); }
  void text(std::string_view s) { bytes(asBytes(s)); }
  std::size_t size() const { return out_.size(); }

 private:
  Bytes& out_;
};

// Reads big-endian values from a view it does not own. Every read checks the bounds and
// gives nothing, without moving, when too few bytes remain.
class BigEndianReader {
 public:
  explicit BigEndianReader(ByteView in) : in_(in) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<std::int16_t> i16();
  std::optional<std::int32_t> i32();
  std::optional<std::int64_t> i64();
  std::optional<ByteView> bytes(std::size_t n);
  bool skip(std::size_t n);
  std::size_t offset() const { return pos_; }
  std::size_t remaining() const { return in_.size() - pos_; }
  bool atEnd() const { return pos_ == in_.size(); }
  ByteView rest() const { return in_.subspan(pos_); }

 private:
  ByteView in_;
  std::size_t pos_ = 0;
};

}  // namespace lq
