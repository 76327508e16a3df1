#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/codec/EncoderState.h"

namespace {

// Kraft sum in units of 2^-16.
uint32_t CodeSpace(const uint8_t *length, uint32_t count) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (length[i] != 0) {
      sum += 1u << (16 - length[i]);
    }
  }
  return sum;
}

}  // namespace

TEST(CodecHuffmanCode, FibonacciFrequenciesStayWithinSixteenBits) {
  // Fibonacci frequencies give a tree one level deeper per symbol: 19 symbols reach 18.
  uint16_t freq[2 * 19 - 1] = {};
  uint8_t length[19] = {};
  uint16_t code[19] = {};
  uint32_t a = 1, b = 1;
  for (int i = 0; i < 19; i++) {
    freq[i] = static_cast<uint16_t>(a);
    uint32_t next = a + b;
    a = b;
    b = next;
  }
  uint32_t root = BuildHuffmanCode(19, freq, length, code);
  EXPECT_GE(root, 19u);
  EXPECT_EQ(*std::max_element(length, length + 19), 16);
  EXPECT_EQ(CodeSpace(length, 19), 1u << 16);
  // Canonical and prefix-free: sorted by (length, code) every code starts past the last.
  std::vector<std::pair<uint32_t, uint32_t>> left;
  for (int i = 0; i < 19; i++) {
    left.push_back({static_cast<uint32_t>(code[i]) << (16 - length[i]), length[i]});
  }
  std::sort(left.begin(), left.end());
  for (size_t i = 1; i < left.size(); i++) {
    EXPECT_GE(left[i].first, left[i - 1].first + (1u << (16 - left[i - 1].second)));
  }
  // More frequent symbols never get longer codes.
  for (int i = 1; i < 19; i++) {
    EXPECT_LE(length[i], length[i - 1]);
  }
}

TEST(CodecHuffmanCode, OneOrNoSymbolIsTheRootItself) {
  uint16_t freq[2 * 14 - 1] = {};
  uint8_t length[14];
  uint16_t code[14];
  std::fill(length, length + 14, 9);
  EXPECT_EQ(BuildHuffmanCode(14, freq, length, code), 0u);
  freq[5] = 7;
  EXPECT_EQ(BuildHuffmanCode(14, freq, length, code), 5u);
  EXPECT_EQ(code[5], 0);
  EXPECT_EQ(CodeSpace(length, 14), 0u);  // all lengths cleared
}
