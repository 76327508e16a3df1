#include <gtest/gtest.h>

#include <cstring>

#include "CodecStreams.h"

using namespace codec_test;

namespace {

// "A": one block of one item; all three sets are single codes (hand-derived bit by bit).
std::vector<uint8_t> OneLiteralStream() {
  BitString b;
  PutSingleCodeBlock(b, 1, 'A');
  return Stream(b.Bytes(), 1);
}

// "aaaa": literal 'a', then a match of length 3 at distance value 0 (copy starts one back).
std::vector<uint8_t> OverlappingMatchStream(uint32_t originalSize) {
  BitString b;
  b.Put(16, 2);
  b.Put("00100 000 000 001 00 001");     // extra set: lengths 0 0 1, no zeros, 1
  b.Put("100000001");                    // 257 character-and-length lengths
  b.Put("0 001001101 1 0 010001010 1");  // 97 zeros, 1 ('a'), 158 zeros, 1 (length 3)
  b.Put("0000 0000");                    // position set: single code 0
  b.Put("0 1");                          // 'a', match
  return Stream(b.Bytes(), originalSize);
}

}  // namespace

TEST(CodecGetInfo, RefusesASourceShorterThanItsHeaderOrItsClaimedSize) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Source;
    uint32_t SourceSize;
    EFI_STATUS Expected;
  };
  std::vector<uint8_t> headerOnly = Stream({}, 77);
  std::vector<uint8_t> wrapping = Stream({}, 1);
  wrapping[0] = 0xFC;  // 0xFFFFFFFC + 8 wraps to 4 in 32 bits
  wrapping[1] = wrapping[2] = wrapping[3] = 0xFF;
  std::vector<uint8_t> claims = Stream({1, 2, 3}, 5);
  const Case cases[] = {
      {"seven bytes", std::vector<uint8_t>(7), 7, EFI_INVALID_PARAMETER},
      {"header only", headerOnly, 8, EFI_SUCCESS},
      {"sum overflows", wrapping, 16, EFI_INVALID_PARAMETER},
      {"shorter than claimed", claims, 10, EFI_INVALID_PARAMETER},
      {"exactly as claimed", claims, 11, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> source(c.Source);
    source.resize(std::max<size_t>(source.size(), c.SourceSize));
    uint32_t destinationSize = 0xDEAD;
    uint32_t scratchSize = 0xBEEF;
    EXPECT_EQ(CodecGetInfo(source.data(), c.SourceSize, &destinationSize, &scratchSize), c.Expected) << c.Name;
    if (c.Expected == EFI_SUCCESS) {
      EXPECT_EQ(destinationSize, ReadLe32(c.Source, 4)) << c.Name;
      EXPECT_EQ(scratchSize, 13376u) << c.Name;
    }
  }
}

TEST(CodecGetInfo, HeaderAtOddAlignment) {
  std::vector<uint8_t> buffer(1 + 8 + 3);
  std::vector<uint8_t> source = Stream({9, 9, 9}, 0x01020304);
  std::memcpy(buffer.data() + 1, source.data(), source.size());
  uint32_t destinationSize = 0;
  uint32_t scratchSize = 0;
  ASSERT_EQ(CodecGetInfo(buffer.data() + 1, 11, &destinationSize, &scratchSize), EFI_SUCCESS);
  EXPECT_EQ(destinationSize, 0x01020304u);
}

TEST(CodecDecompress, ZeroSizeTouchesNothing) {
  std::vector<uint8_t> source = Stream({0xFF, 0xFF, 0xFF}, 0);  // whatever follows
  uint8_t destination[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  std::vector<uint8_t> scratch(DECODER_SCRATCH_SIZE, 0x5C);
  EXPECT_EQ(CodecDecompress(source.data(), destination, scratch.data(), COMPRESS_VERSION_EFI), EFI_SUCCESS);
  EXPECT_EQ(destination[0], 0xAA);
  EXPECT_EQ(std::count(scratch.begin(), scratch.end(), 0x5C), DECODER_SCRATCH_SIZE);
}

TEST(CodecDecompress, SingleCodeBlocksConsumeNoBitsPerItem) {
  // Three items of 'Z' need no bits, so the second block header follows the first directly.
  BitString b;
  PutSingleCodeBlock(b, 3, 'Z');
  PutSingleCodeBlock(b, 2, 'Q');
  DecodeResult r = Decode(Stream(b.Bytes(), 5), COMPRESS_VERSION_EFI);
  ASSERT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(r.Output, Bytes("ZZZQQ"));
}

TEST(CodecDecompress, OverlappingMatchRepeatsTheLastByte) {
  DecodeResult r = Decode(OverlappingMatchStream(4), COMPRESS_VERSION_EFI);
  ASSERT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(r.Output, Bytes("aaaa"));
}

TEST(CodecDecompress, OutputStopsAtTheUncompressedSizeInsideAMatch) {
  for (uint32_t size : {1u, 2u, 3u}) {
    DecodeResult r = Decode(OverlappingMatchStream(size), COMPRESS_VERSION_EFI);
    ASSERT_EQ(r.Status, EFI_SUCCESS) << size;
    EXPECT_EQ(r.Output, std::vector<uint8_t>(size, 'a')) << size;
  }
}

TEST(CodecDecompress, TruncatedCodedDataDecodesFromZeroBits) {
  std::vector<uint8_t> full = OneLiteralStream();
  ASSERT_EQ(Decode(full, COMPRESS_VERSION_EFI).Output, Bytes("A"));
  // Keep 5 coded bytes: the low bits of the symbol 'A' (0x41) are cut, leaving 0x40.
  std::vector<uint8_t> truncated(full.begin() + 8, full.begin() + 13);
  DecodeResult r = Decode(Stream(truncated, 1), COMPRESS_VERSION_EFI);
  ASSERT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(r.Output, Bytes("@"));
}

TEST(CodecDecompress, ItemCountZeroStandsFor65536Items) {
  BitString b;
  PutSingleCodeBlock(b, 0, 'x');
  DecodeResult r = Decode(Stream(b.Bytes(), 70000), COMPRESS_VERSION_EFI);
  ASSERT_EQ(r.Status, EFI_SUCCESS);
  // The next block header comes from the zero bits after the data: single code 0.
  EXPECT_EQ(std::count(r.Output.begin(), r.Output.begin() + 65536, 'x'), 65536);
  EXPECT_EQ(std::count(r.Output.begin() + 65536, r.Output.end(), 0), 70000 - 65536);
}

TEST(CodecDecompress, CorruptHeadersAreRefused) {
  struct Case {
    const char *Name;
    BitString Bits;
    uint32_t Version;
  };
  auto block = [](uint32_t items) { return BitString().Put(16, items); };
  std::vector<Case> cases;
  // extra set: lengths 1 and 2 leave a quarter of the code space empty
  cases.push_back({"incomplete extra set", block(1).Put(5, 2).Put(3, 1).Put(3, 2), 1});
  // extra set: three lengths of 1 over-fill it
  cases.push_back({"over-full extra set", block(1).Put(5, 3).Put("001 001 001 00"), 1});
  // four lengths of 1 fill the code space twice over: bad although the sum is 0 modulo 2^16
  cases.push_back({"extra set full twice over", block(1).Put(5, 4).Put("001 001 001 00 001"), 1});
  cases.push_back({"extra count above 19", block(1).Put(5, 20), 1});
  cases.push_back({"extra single symbol 19", block(1).Put(5, 0).Put(5, 19), 1});
  // a length of 17: 111 followed by ten ones and a zero
  cases.push_back({"length above 16", block(1).Put(5, 1).Put("111 1111111111 0"), 1});
  cases.push_back({"character count 511", block(1).Put(5, 0).Put(5, 0).Put(9, 511), 1});
  cases.push_back({"character single symbol 510", block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 510), 1});
  // extra set single code 2 (a run of 20 + 9 bits) in a count of 30: a run of 31 passes it
  cases.push_back({"zero run passes the count", block(1).Put(5, 0).Put(5, 2).Put(9, 30).Put(9, 11), 1});
  cases.push_back(
      {"position single symbol 31", block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(5, 0).Put(5, 31), 2});
  // position set: one length of 1 is incomplete
  cases.push_back(
      {"incomplete position set", block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(4, 1).Put(3, 1), 1});
  // a match (symbol 256) at distance value 0 before any byte was written
  cases.push_back(
      {"match before the first byte", block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 256).Put(4, 0).Put(4, 0), 1});
  for (const Case &c : cases) {
    DecodeResult r = Decode(Stream(c.Bits.Bytes(), 16), c.Version);
    EXPECT_EQ(r.Status, EFI_INVALID_PARAMETER) << c.Name;
  }
}

// A set may give a length for every one of its symbols: 19 in the extra set, 31 in the
// version-2 position set. Each set here is a complete code of lengths 4 and 5 (written "100"
// and "101"); the character set is the single code 'A', so the items take no bits.
TEST(CodecDecompress, SetsWithALengthForEverySymbolAreAccepted) {
  auto lengths = [](BitString &b, uint32_t fours, uint32_t fives) {
    for (uint32_t i = 0; i < fours; i++) b.Put("100");
    for (uint32_t i = 0; i < fives; i++) b.Put("101");
  };
  struct Case {
    const char *Name;
    BitString Bits;
    uint32_t Version;
  };
  std::vector<Case> cases(2);
  // Extra set: 13 fours and 6 fives (13/16 + 6/32 = 1); the zero run after the third is 0.
  cases[0] = {"19 extra-set lengths", BitString().Put(16, 3).Put(5, 19), 1};
  lengths(cases[0].Bits, 3, 0);
  cases[0].Bits.Put(2, 0);
  lengths(cases[0].Bits, 10, 6);
  cases[0].Bits.Put(9, 0).Put(9, 'A').Put(4, 0).Put(4, 0);
  // Position set: 30 fives and one four (30/32 + 2/32 = 1).
  cases[1] = {"31 position-set lengths", BitString().Put(16, 3).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'A').Put(5, 31),
              2};
  lengths(cases[1].Bits, 0, 30);
  lengths(cases[1].Bits, 1, 0);
  for (const Case &c : cases) {
    DecodeResult r = Decode(Stream(c.Bits.Bytes(), 3), c.Version, 0x5A);
    EXPECT_EQ(r.Status, EFI_SUCCESS) << c.Name;
    EXPECT_EQ(r.Output, Bytes("AAA")) << c.Name;
  }
}

TEST(CodecDecompress, BytesBeforeABadBlockAreKept) {
  BitString b;
  PutSingleCodeBlock(b, 2, 'k');
  b.Put(16, 1).Put(5, 2).Put(3, 1).Put(3, 2);  // incomplete extra set
  DecodeResult r = Decode(Stream(b.Bytes(), 4), COMPRESS_VERSION_EFI);
  EXPECT_EQ(r.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Output[0], 'k');
  EXPECT_EQ(r.Output[1], 'k');
}

TEST(CodecDecompress, FullOutputStillChecksTheNextMatch) {
  // One literal fills the output; the next symbol, a match reaching before the first byte,
  // copies nothing but is still refused.
  BitString b;
  PutSingleCodeBlock(b, 1, 'a');
  b.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 256).Put(4, 0).Put(4, 13).Put(12, 0xFFF);
  DecodeResult r = Decode(Stream(b.Bytes(), 1), COMPRESS_VERSION_EFI);
  EXPECT_EQ(r.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(r.Output, Bytes("a"));
}

TEST(CodecDecompress, VersionOneReadAsVersionTwoDiffers) {
  // "abc" as the encoder writes it; its 8 position-set bits read as 5 + 5 take two item bits.
  BitString b;
  b.Put(16, 3);
  b.Put("00101 000 000 010 00 010 001");
  b.Put("001100100 10 001001101 0 11 0");
  b.Put("0000 0000");
  b.Put("10 0 11");
  std::vector<uint8_t> s = Stream(b.Bytes(), 3);
  ASSERT_EQ(Decode(s, COMPRESS_VERSION_EFI).Output, Bytes("abc"));
  // As version 2 the position set is "00000 00010" (single code 2), which leaves "0 11 0..."
  // for the items: 'b' (code 0), 'c' (code 11), 'b'.
  DecodeResult r = Decode(s, COMPRESS_VERSION_CUSTOM);
  EXPECT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(r.Output, Bytes("bcb"));
}

// No coded bytes at all, yet output expected: every bit read is a zero past the end, and the
// decoder stays inside its buffers whatever sizes the header claims. Zero bits are a block of 65536 items whose three
// sets are the single code 0: every item is the literal 0. The byte 0x33 only changes the item count to 0x3300.
TEST(CodecDecompress, NoCodedBytesReadOnlyZeroBits) {
  for (uint32_t originalSize : {1u, 2u, 300u}) {
    for (const std::vector<uint8_t> &coded : {std::vector<uint8_t>{}, std::vector<uint8_t>{0x33}}) {
      DecodeResult r = Decode(Stream(coded, originalSize), COMPRESS_VERSION_EFI, 0xA5);
      EXPECT_EQ(r.Status, EFI_SUCCESS) << originalSize << " from " << coded.size() << " bytes";
      EXPECT_EQ(r.Output, std::vector<uint8_t>(originalSize, 0)) << originalSize << " from " << coded.size();
    }
  }
}
