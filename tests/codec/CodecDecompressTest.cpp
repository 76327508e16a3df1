#include <gtest/gtest.h>

#include <cstring>

#include "CodecStreams.h"

using namespace codec_test;

namespace {

// "A": one block of one item; all three sets are single codes (hand-derived bit by bit).
std::vector<uint8_t> OneLiteralStream() {
  BitString B;
  PutSingleCodeBlock(B, 1, 'A');
  return Stream(B.Bytes(), 1);
}

// "aaaa": literal 'a', then a match of length 3 at distance value 0 (copy starts one back).
std::vector<uint8_t> OverlappingMatchStream(uint32_t OriginalSize) {
  BitString B;
  B.Put(16, 2);
  B.Put("00100 000 000 001 00 001");  // extra set: lengths 0 0 1, no zeros, 1
  B.Put("100000001");                 // 257 character-and-length lengths
  B.Put("0 001001101 1 0 010001010 1");  // 97 zeros, 1 ('a'), 158 zeros, 1 (length 3)
  B.Put("0000 0000");                 // position set: single code 0
  B.Put("0 1");                       // 'a', match
  return Stream(B.Bytes(), OriginalSize);
}

}  // namespace

TEST(CodecGetInfo, SizeChecks) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Source;
    uint32_t SourceSize;
    EFI_STATUS Expected;
  };
  std::vector<uint8_t> HeaderOnly = Stream({}, 77);
  std::vector<uint8_t> Wrapping = Stream({}, 1);
  Wrapping[0] = 0xFC;  // 0xFFFFFFFC + 8 wraps to 4 in 32 bits
  Wrapping[1] = Wrapping[2] = Wrapping[3] = 0xFF;
  std::vector<uint8_t> Claims = Stream({1, 2, 3}, 5);
  const Case Cases[] = {
      {"seven bytes", std::vector<uint8_t>(7), 7, EFI_INVALID_PARAMETER},
      {"header only", HeaderOnly, 8, EFI_SUCCESS},
      {"sum overflows", Wrapping, 16, EFI_INVALID_PARAMETER},
      {"shorter than claimed", Claims, 10, EFI_INVALID_PARAMETER},
      {"exactly as claimed", Claims, 11, EFI_SUCCESS},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Source(C.Source);
    Source.resize(std::max<size_t>(Source.size(), C.SourceSize));
    uint32_t DestinationSize = 0xDEAD;
    uint32_t ScratchSize = 0xBEEF;
    EXPECT_EQ(CodecGetInfo(Source.data(), C.SourceSize, &DestinationSize, &ScratchSize),
              C.Expected)
        << C.Name;
    if (C.Expected == EFI_SUCCESS) {
      EXPECT_EQ(DestinationSize, ReadLe32(C.Source, 4)) << C.Name;
      EXPECT_EQ(ScratchSize, 13376u) << C.Name;
    }
  }
}

TEST(CodecGetInfo, HeaderAtOddAlignment) {
  std::vector<uint8_t> Buffer(1 + 8 + 3);
  std::vector<uint8_t> Source = Stream({9, 9, 9}, 0x01020304);
  std::memcpy(Buffer.data() + 1, Source.data(), Source.size());
  uint32_t DestinationSize = 0;
  uint32_t ScratchSize = 0;
  ASSERT_EQ(CodecGetInfo(Buffer.data() + 1, 11, &DestinationSize, &ScratchSize), EFI_SUCCESS);
  EXPECT_EQ(DestinationSize, 0x01020304u);
}

TEST(CodecDecompress, ZeroSizeTouchesNothing) {
  std::vector<uint8_t> Source = Stream({0xFF, 0xFF, 0xFF}, 0);  // whatever follows
  uint8_t Destination[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  std::vector<uint8_t> Scratch(DECODER_SCRATCH_SIZE, 0x5C);
  EXPECT_EQ(CodecDecompress(Source.data(), Destination, Scratch.data(), COMPRESS_VERSION_EFI),
            EFI_SUCCESS);
  EXPECT_EQ(Destination[0], 0xAA);
  EXPECT_EQ(std::count(Scratch.begin(), Scratch.end(), 0x5C), DECODER_SCRATCH_SIZE);
}

TEST(CodecDecompress, SingleCodeBlocksConsumeNoBitsPerItem) {
  // Three items of 'Z' need no bits, so the second block header follows the first directly.
  BitString B;
  PutSingleCodeBlock(B, 3, 'Z');
  PutSingleCodeBlock(B, 2, 'Q');
  DecodeResult R = Decode(Stream(B.Bytes(), 5), COMPRESS_VERSION_EFI);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Bytes("ZZZQQ"));
}

TEST(CodecDecompress, OverlappingMatchRepeatsTheLastByte) {
  DecodeResult R = Decode(OverlappingMatchStream(4), COMPRESS_VERSION_EFI);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Bytes("aaaa"));
}

TEST(CodecDecompress, OutputStopsAtTheUncompressedSizeInsideAMatch) {
  for (uint32_t Size : {1u, 2u, 3u}) {
    DecodeResult R = Decode(OverlappingMatchStream(Size), COMPRESS_VERSION_EFI);
    ASSERT_EQ(R.Status, EFI_SUCCESS) << Size;
    EXPECT_EQ(R.Output, std::vector<uint8_t>(Size, 'a')) << Size;
  }
}

TEST(CodecDecompress, TruncatedCodedDataDecodesFromZeroBits) {
  std::vector<uint8_t> Full = OneLiteralStream();
  ASSERT_EQ(Decode(Full, COMPRESS_VERSION_EFI).Output, Bytes("A"));
  // Keep 5 coded bytes: the low bits of the symbol 'A' (0x41) are cut, leaving 0x40.
  std::vector<uint8_t> Short(Full.begin() + 8, Full.begin() + 13);
  DecodeResult R = Decode(Stream(Short, 1), COMPRESS_VERSION_EFI);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Bytes("@"));
}

TEST(CodecDecompress, ItemCountZeroStandsFor65536Items) {
  BitString B;
  PutSingleCodeBlock(B, 0, 'x');
  DecodeResult R = Decode(Stream(B.Bytes(), 70000), COMPRESS_VERSION_EFI);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  // The next block header comes from the zero bits after the data: single code 0.
  EXPECT_EQ(std::count(R.Output.begin(), R.Output.begin() + 65536, 'x'), 65536);
  EXPECT_EQ(std::count(R.Output.begin() + 65536, R.Output.end(), 0), 70000 - 65536);
}

TEST(CodecDecompress, CorruptHeadersAreRefused) {
  struct Case {
    const char *Name;
    BitString Bits;
    uint32_t Version;
  };
  auto Block = [](uint32_t Items) { return BitString().Put(16, Items); };
  std::vector<Case> Cases;
  // extra set: lengths 1 and 2 leave a quarter of the code space empty
  Cases.push_back({"incomplete extra set", Block(1).Put(5, 2).Put(3, 1).Put(3, 2), 1});
  // extra set: three lengths of 1 over-fill it
  Cases.push_back({"over-full extra set", Block(1).Put(5, 3).Put("001 001 001 00"), 1});
  // four lengths of 1 fill the code space twice over: bad although the sum is 0 modulo 2^16
  Cases.push_back({"extra set full twice over", Block(1).Put(5, 4).Put("001 001 001 00 001"), 1});
  Cases.push_back({"extra count above 19", Block(1).Put(5, 20), 1});
  Cases.push_back({"extra single symbol 19", Block(1).Put(5, 0).Put(5, 19), 1});
  // a length of 17: 111 followed by ten ones and a zero
  Cases.push_back({"length above 16", Block(1).Put(5, 1).Put("111 1111111111 0"), 1});
  Cases.push_back({"character count 511",
                   Block(1).Put(5, 0).Put(5, 0).Put(9, 511), 1});
  Cases.push_back({"character single symbol 510",
                   Block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 510), 1});
  // extra set single code 2 (a run of 20 + 9 bits) in a count of 30: a run of 31 passes it
  Cases.push_back({"zero run passes the count",
                   Block(1).Put(5, 0).Put(5, 2).Put(9, 30).Put(9, 11), 1});
  Cases.push_back({"position single symbol 31",
                   Block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(5, 0).Put(5, 31), 2});
  // position set: one length of 1 is incomplete
  Cases.push_back({"incomplete position set",
                   Block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 'a').Put(4, 1).Put(3, 1), 1});
  // a match (symbol 256) at distance value 0 before any byte was written
  Cases.push_back({"match before the first byte",
                   Block(1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 256).Put(4, 0).Put(4, 0), 1});
  for (const Case &C : Cases) {
    DecodeResult R = Decode(Stream(C.Bits.Bytes(), 16), C.Version);
    EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER) << C.Name;
  }
}

TEST(CodecDecompress, BytesBeforeABadBlockAreKept) {
  BitString B;
  PutSingleCodeBlock(B, 2, 'k');
  B.Put(16, 1).Put(5, 2).Put(3, 1).Put(3, 2);  // incomplete extra set
  DecodeResult R = Decode(Stream(B.Bytes(), 4), COMPRESS_VERSION_EFI);
  EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(R.Output[0], 'k');
  EXPECT_EQ(R.Output[1], 'k');
}

TEST(CodecDecompress, FullOutputStillChecksTheNextMatch) {
  // One literal fills the output; the next symbol, a match reaching before the first byte,
  // copies nothing but is still refused.
  BitString B;
  PutSingleCodeBlock(B, 1, 'a');
  B.Put(16, 1).Put(5, 0).Put(5, 0).Put(9, 0).Put(9, 256).Put(4, 0).Put(4, 13).Put(12, 0xFFF);
  DecodeResult R = Decode(Stream(B.Bytes(), 1), COMPRESS_VERSION_EFI);
  EXPECT_EQ(R.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(R.Output, Bytes("a"));
}

TEST(CodecDecompress, VersionOneReadAsVersionTwoDiffers) {
  // "abc" as the encoder writes it; its 8 position-set bits read as 5 + 5 take two item bits.
  BitString B;
  B.Put(16, 3);
  B.Put("00101 000 000 010 00 010 001");
  B.Put("001100100 10 001001101 0 11 0");
  B.Put("0000 0000");
  B.Put("10 0 11");
  std::vector<uint8_t> S = Stream(B.Bytes(), 3);
  ASSERT_EQ(Decode(S, COMPRESS_VERSION_EFI).Output, Bytes("abc"));
  DecodeResult R = Decode(S, COMPRESS_VERSION_CUSTOM);
  EXPECT_TRUE(EFI_ERROR(R.Status) || R.Output != Bytes("abc"));
}

// No coded bytes at all, yet output expected: every bit read is a zero past the end, and the
// decoder stays inside its buffers whatever sizes the header claims.
TEST(CodecDecompress, NoCodedBytesReadOnlyZeroBits) {
  for (uint32_t OriginalSize : {1u, 2u, 300u}) {
    DecodeResult R = Decode(Stream({}, OriginalSize), COMPRESS_VERSION_EFI);
    EXPECT_EQ(R.Output.size(), OriginalSize);
    DecodeResult Trailing = Decode(Stream({0x33}, OriginalSize), COMPRESS_VERSION_EFI);
    EXPECT_EQ(Trailing.Output.size(), OriginalSize);
  }
}
