#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "driver/codec/EncoderState.h"

namespace {

// Kraft sum in units of 2^-16.
uint32_t CodeSpace(const uint8_t *Length, uint32_t Count) {
  uint32_t Sum = 0;
  for (uint32_t I = 0; I < Count; I++) {
    if (Length[I] != 0) {
      Sum += 1u << (16 - Length[I]);
    }
  }
  return Sum;
}

}  // namespace

TEST(CodecHuffmanCode, FibonacciFrequenciesStayWithinSixteenBits) {
  // Fibonacci frequencies give a tree one level deeper per symbol: 19 symbols reach 18.
  uint16_t Freq[2 * 19 - 1] = {};
  uint8_t Length[19] = {};
  uint16_t Code[19] = {};
  uint32_t A = 1, B = 1;
  for (int I = 0; I < 19; I++) {
    Freq[I] = static_cast<uint16_t>(A);
    uint32_t Next = A + B;
    A = B;
    B = Next;
  }
  uint32_t Root = BuildHuffmanCode(19, Freq, Length, Code);
  EXPECT_GE(Root, 19u);
  EXPECT_EQ(*std::max_element(Length, Length + 19), 16);
  EXPECT_EQ(CodeSpace(Length, 19), 1u << 16);
  // Canonical and prefix-free: sorted by (length, code) every code starts past the last.
  std::vector<std::pair<uint32_t, uint32_t>> Left;
  for (int I = 0; I < 19; I++) {
    Left.push_back({static_cast<uint32_t>(Code[I]) << (16 - Length[I]), Length[I]});
  }
  std::sort(Left.begin(), Left.end());
  for (size_t I = 1; I < Left.size(); I++) {
    EXPECT_GE(Left[I].first, Left[I - 1].first + (1u << (16 - Left[I - 1].second)));
  }
  // More frequent symbols never get longer codes.
  for (int I = 1; I < 19; I++) {
    EXPECT_LE(Length[I], Length[I - 1]);
  }
}

TEST(CodecHuffmanCode, OneOrNoSymbolIsTheRootItself) {
  uint16_t Freq[2 * 14 - 1] = {};
  uint8_t Length[14];
  uint16_t Code[14];
  std::fill(Length, Length + 14, 9);
  EXPECT_EQ(BuildHuffmanCode(14, Freq, Length, Code), 0u);
  Freq[5] = 7;
  EXPECT_EQ(BuildHuffmanCode(14, Freq, Length, Code), 5u);
  EXPECT_EQ(Code[5], 0);
  EXPECT_EQ(CodeSpace(Length, 14), 0u);  // all lengths cleared
}
