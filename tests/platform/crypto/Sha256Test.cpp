#include <gtest/gtest.h>

#include "platform/crypto/Sha256.h"

namespace lq::crypto {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(toHex(toBytes(sha256({}))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(toBytes(sha256(asBytes("abc")))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace lq::crypto

namespace lq::crypto {
namespace {

TEST(Sha256, AStreamInPiecesGivesTheDigestOfTheWholeAndStartsAfresh) {
  Bytes data(100000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
  Sha256Stream stream;
  for (std::size_t offset = 0; offset < data.size(); offset += 777)
    stream.update(ByteView(data).subspan(offset, std::min<std::size_t>(777, data.size() - offset)));
  EXPECT_EQ(stream.finish(), sha256(data));
  stream.update(asBytes("abc"));
  EXPECT_EQ(stream.finish(), sha256(asBytes("abc")));
}

}  // namespace
}  // namespace lq::crypto
