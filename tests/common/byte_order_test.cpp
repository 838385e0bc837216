/*
 * Checks that integers stored, loaded and appended in little-endian and big-endian order give the
 * expected bytes, whether the buffer holds uint8_t, std::byte or char.
 */
#include "common/byte_order.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane {
namespace {

TEST(ByteOrder, U32InBothOrdersOnEveryByteType) {
  struct Case {
    uint32_t value;
    std::array<uint8_t, 4> le;
  };
  const Case cases[] = {
      {0, {0, 0, 0, 0}}, {0x01020304, {4, 3, 2, 1}}, {0xFFFFFFFF, {255, 255, 255, 255}}, {0x80000001, {1, 0, 0, 128}}};
  for (const Case& c : cases) {
    // The table lists one order only and the other is its mirror: 0x80000001 is {1, 0, 0, 128} in
    // le and {128, 0, 0, 1} here.
    const std::array<uint8_t, 4> be{c.le[3], c.le[2], c.le[1], c.le[0]};
    std::array<uint8_t, 4> u8{};
    store_le(u8.data(), c.value);
    EXPECT_EQ(u8, c.le) << c.value;
    store_be(u8.data(), c.value);
    EXPECT_EQ(u8, be) << c.value;

    std::array<std::byte, 4> bytes{};
    store_le(bytes.data(), c.value);
    EXPECT_EQ(load_le<uint32_t>(bytes.data()), c.value);
    EXPECT_EQ(static_cast<uint8_t>(bytes[3]), c.le[3]);
    // char is signed here: high bytes must not spread their sign.
    std::array<char, 4> chars{};
    store_be(chars.data(), c.value);
    EXPECT_EQ(load_be<uint32_t>(chars.data()), c.value);
    EXPECT_EQ(load_le<uint32_t>(c.le.data()), c.value);
    EXPECT_EQ(load_be<uint32_t>(be.data()), c.value);
  }
}

TEST(ByteOrder, OtherWidthsAndAppending) {
  std::array<uint8_t, 2> u16{};
  store_le(u16.data(), uint16_t{0xABCD});
  EXPECT_EQ(u16, (std::array<uint8_t, 2>{0xCD, 0xAB}));
  EXPECT_EQ(load_le<uint16_t>(u16.data()), 0xABCD);
  // Reading the bytes CD AB in the opposite order swaps the value instead of failing.
  EXPECT_EQ(load_be<uint16_t>(u16.data()), 0xCDAB);

  std::string text = "x";
  // 0x41 to 0x44 are the letters A to D, so this adds "DCBA" and the next call "ABCD", both after
  // the "x" already there.
  append_le(text, uint32_t{0x41424344});
  append_be(text, uint32_t{0x41424344});
  EXPECT_EQ(text, "xDCBAABCD");
  std::vector<uint8_t> bytes;
  append_be(bytes, uint16_t{0x0102});
  append_le(bytes, uint32_t{7});
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 7, 0, 0, 0}));
}

}  // namespace
}  // namespace quorvane
