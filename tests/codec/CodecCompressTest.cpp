#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "CodecStreams.h"
#include "tests/support/BootedPlatform.h"

using namespace codec_test;

namespace {

// The encoder's work arrays come from the SMRAM pool of a booted platform.
class CodecCompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    booted_ = orvik::test::BootPlatform();
    ASSERT_EQ(booted_.status, EFI_SUCCESS);
    liveBytes_ = booted_->Pool().LiveBytes();
  }
  void TearDown() override {
    // Every encoding returns its work arrays, on every path.
    EXPECT_EQ(booted_->Pool().LiveBytes(), liveBytes_);
    EXPECT_TRUE(booted_->Pool().CheckCanaries());
  }

  static std::vector<uint8_t> Compress(const std::vector<uint8_t> &Input,
                                       EFI_STATUS Expected = EFI_SUCCESS) {
    UINT64 Room = Input.size() * 2 + 64;
    std::vector<uint8_t> Out(Room);
    EXPECT_EQ(CodecCompress(Input.data(), Input.size(), Out.data(), &Room), Expected);
    Out.resize(Room);
    return Out;
  }

  orvik::test::BootedPlatform booted_;
  size_t liveBytes_ = 0;
};

std::vector<uint8_t> RandomBytes(size_t Size, uint32_t Seed) {
  std::mt19937 Gen(Seed);
  std::vector<uint8_t> Out(Size);
  for (auto &B : Out) B = static_cast<uint8_t>(Gen());
  return Out;
}

std::vector<uint8_t> Text(size_t Size) {
  static const char Words[] =
      "memory controller channel rank device error threshold overflow scrub patrol "
      "spare address decode interleave socket node dimm row column bank group ";
  std::mt19937 Gen(7);
  std::vector<uint8_t> Out;
  while (Out.size() < Size) {
    size_t Start = Gen() % (sizeof(Words) - 20);
    size_t Length = 3 + Gen() % 16;
    Out.insert(Out.end(), Words + Start, Words + Start + Length);
  }
  Out.resize(Size);
  return Out;
}

// Records of a saved-configuration-like image: a few live fields in each, mostly zero.
std::vector<uint8_t> Records(size_t Size) {
  std::vector<uint8_t> Out(Size, 0);
  for (size_t Offset = 0; Offset + 46 <= Size; Offset += 46) {
    Out[Offset] = 1;
    Out[Offset + 3] = static_cast<uint8_t>(Offset / 46);
    Out[Offset + 9] = 0x80 | static_cast<uint8_t>((Offset / 46) % 3);
    Out[Offset + 20] = 0x10;
  }
  return Out;
}

// Runs of short repeating patterns (periods 1 to 9) of every length, between random bytes:
// matches at the small distances whose copies the decoder widens.
std::vector<uint8_t> ShortPeriods(size_t Size) {
  std::mt19937 Gen(23);
  std::vector<uint8_t> Out;
  while (Out.size() < Size) {
    const size_t Period = 1 + Gen() % 9;
    const size_t Run = Period + Gen() % 300;
    for (size_t I = 0; I < Period; I++) Out.push_back(static_cast<uint8_t>(Gen()));
    for (size_t I = Period; I < Run; I++) Out.push_back(Out[Out.size() - Period]);
  }
  Out.resize(Size);
  return Out;
}

std::vector<uint8_t> Mixed(size_t Size) {
  std::vector<uint8_t> Out = Records(Size / 2);
  std::vector<uint8_t> Noise = RandomBytes(Size / 4, 3);
  std::vector<uint8_t> Words = Text(Size - Out.size() - Noise.size());
  Out.insert(Out.end(), Noise.begin(), Noise.end());
  Out.insert(Out.end(), Words.begin(), Words.end());
  return Out;
}

}  // namespace

TEST_F(CodecCompressTest, GoldenStreamsByteForByte) {
  for (const Golden &G : GoldenStreams()) {
    EXPECT_EQ(Compress(G.Input), G.Stream) << G.Name;
    DecodeResult R = Decode(G.Stream, COMPRESS_VERSION_EFI);
    EXPECT_EQ(R.Status, EFI_SUCCESS) << G.Name;
    EXPECT_EQ(R.Output, G.Input) << G.Name;
  }
}

TEST_F(CodecCompressTest, EmptySourceIsSixteenBytes) {
  std::vector<uint8_t> Out = Compress({});
  std::vector<uint8_t> Expected = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Out, Expected);
}

TEST_F(CodecCompressTest, RoundTrips) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Input;
  };
  const Case Cases[] = {
      {"one byte", {0x5A}},
      {"300 equal bytes", std::vector<uint8_t>(300, 0xEE)},
      {"random", RandomBytes(3000, 1)},
      {"text", Text(5000)},
      {"records", Records(12000)},
      {"window slides", Mixed(40000)},
      {"over 64 KiB, many blocks", Mixed(136826)},
      {"long zero run", std::vector<uint8_t>(100000, 0)},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Out = Compress(C.Input);
    DecodeResult R = Decode(Out, COMPRESS_VERSION_EFI);
    ASSERT_EQ(R.Status, EFI_SUCCESS) << C.Name;
    EXPECT_EQ(R.Output, C.Input) << C.Name;
    // Nothing of one call remains for the next: the same input gives the same bytes.
    EXPECT_EQ(Compress(C.Input), Out) << C.Name;
  }
}

TEST_F(CodecCompressTest, SmallRoomWritesOnlyWhatFitsAndReportsTheFullSize) {
  std::vector<uint8_t> Input = Text(2000);
  std::vector<uint8_t> Full = Compress(Input);
  for (UINT64 Room : {UINT64(0), UINT64(5), UINT64(8), UINT64(Full.size() / 2),
                      UINT64(Full.size() - 1)}) {
    std::vector<uint8_t> Buffer(Full.size() + 16, 0xEE);
    UINT64 Size = Room;
    EXPECT_EQ(CodecCompress(Input.data(), Input.size(), Buffer.data(), &Size),
              EFI_BUFFER_TOO_SMALL)
        << Room;
    EXPECT_EQ(Size, Full.size()) << Room;
    EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.begin() + Room, Full.begin())) << Room;
    EXPECT_EQ(std::count(Buffer.begin() + Room, Buffer.end(), 0xEE),
              static_cast<long>(Buffer.size() - Room))
        << Room;
  }
}

TEST_F(CodecCompressTest, IncompressibleDataDoesNotFitInItsOwnSize) {
  std::vector<uint8_t> Input = RandomBytes(4096, 9);
  std::vector<uint8_t> Buffer(Input.size());
  UINT64 Size = Input.size();
  EXPECT_EQ(CodecCompress(Input.data(), Input.size(), Buffer.data(), &Size),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(Size, Input.size());
}

TEST_F(CodecCompressTest, SourceOfFourGiBIsRefused) {
  uint8_t Byte = 0;
  UINT64 Size = 64;
  std::vector<uint8_t> Buffer(64);
  EXPECT_EQ(CodecCompress(&Byte, 1ull << 32, Buffer.data(), &Size), EFI_INVALID_PARAMETER);
}

TEST_F(CodecCompressTest, MissingWorkArraysFailCleanly) {
  // Allocation 1 is the block of the tree and the text, 3 the buffer of the first window slide
  // (2, the item buffer, has smaller sizes to fall back on).
  std::vector<uint8_t> Input = Mixed(20000);
  for (uint64_t Call : {1, 3}) {
    booted_->Pool().ClearFaultInjection();
    booted_->Pool().FailAllocationNumber(booted_->Pool().AllocationCalls() + Call);
    UINT64 Room = 64 * 1024;
    std::vector<uint8_t> Out(Room);
    EXPECT_EQ(CodecCompress(Input.data(), Input.size(), Out.data(), &Room), EFI_OUT_OF_RESOURCES)
        << Call;
    EXPECT_EQ(booted_->Pool().LiveBytes(), liveBytes_) << Call;
  }
  booted_->Pool().ClearFaultInjection();
}

TEST_F(CodecCompressTest, ItemBufferFallsBackToSmallerBlocks) {
  std::vector<uint8_t> Input = Mixed(60000);
  std::vector<uint8_t> Normal = Compress(Input);
  // 16384 is the item buffer alone; each refusal takes nine tenths, down to 4131.
  const size_t Sizes[] = {16384, 14742, 13266, 11934, 10737, 9657, 8685,
                          7812,  7029,  6318,  5679,  5103,  4590};
  for (size_t Size : Sizes) {
    booted_->Pool().FailAllocationsOfSize(Size);
  }
  std::vector<uint8_t> Small = Compress(Input);
  EXPECT_NE(Small, Normal);
  DecodeResult R = Decode(Small, COMPRESS_VERSION_EFI);
  ASSERT_EQ(R.Status, EFI_SUCCESS);
  EXPECT_EQ(R.Output, Input);
  // Below 4096 it gives up.
  booted_->Pool().FailAllocationsOfSize(4131);
  Compress(Input, EFI_OUT_OF_RESOURCES);
  booted_->Pool().ClearFaultInjection();
}

TEST_F(CodecCompressTest, LargeStreamReadAsVersionTwoDoesNotReproduce) {
  std::vector<uint8_t> Input = Mixed(30000);
  DecodeResult R = Decode(Compress(Input), COMPRESS_VERSION_CUSTOM);
  EXPECT_TRUE(EFI_ERROR(R.Status) || R.Output != Input);
}

// A smaller size in the header stops a long, many-block stream early: inside a match, right
// after a literal, across a block boundary and one byte short. The output is the prefix.
TEST_F(CodecCompressTest, ShortenedSizeGivesThePrefixOfALongStream) {
  std::vector<uint8_t> Input = Mixed(136826);
  std::vector<uint8_t> Full = Compress(Input);
  for (uint32_t Size : {1u, 4097u, 50000u, 65536u, 65537u, 100003u, 136825u}) {
    std::vector<uint8_t> Cut = Full;
    std::memcpy(Cut.data() + 4, &Size, 4);
    DecodeResult R = Decode(Cut, COMPRESS_VERSION_EFI);
    ASSERT_EQ(R.Status, EFI_SUCCESS) << Size;
    EXPECT_EQ(R.Output, std::vector<uint8_t>(Input.begin(), Input.begin() + Size)) << Size;
  }
}

// The encoder's exact bytes on long inputs, pinned by size and FNV-1a hash: any change to the
// match search or the block coder that alters one bit shows here.
TEST_F(CodecCompressTest, LongStreamsKeepTheirExactBytes) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Input;
    size_t Size;
    uint64_t Hash;
  };
  auto Fnv = [](const std::vector<uint8_t> &Bytes) {
    uint64_t H = 0xcbf29ce484222325ull;
    for (uint8_t B : Bytes) H = (H ^ B) * 0x100000001b3ull;
    return H;
  };
  const Case Cases[] = {
      {"mixed, many blocks", Mixed(136826), 45879, 0x9045e51ec710aa8bull},
      {"records", Records(70000), 3513, 0x4986d8820ba1dbefull},
      {"text", Text(90000), 17833, 0xfb7d1f3a515e2fbfull},
      {"random", RandomBytes(30000, 7), 30154, 0x1ba06baa9cfb752eull},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Out = Compress(C.Input);
    EXPECT_EQ(Out.size(), C.Size) << C.Name;
    EXPECT_EQ(Fnv(Out), C.Hash) << C.Name;
  }
}

// A match that fills the output ends the decoding, wherever the header's size cuts the stream;
// what the coded data says after that point is never read.
TEST_F(CodecCompressTest, EveryShortenedSizeEndsAtItsLastItem) {
  std::vector<uint8_t> Input = Text(12000);
  std::vector<uint8_t> Full = Compress(Input);
  for (uint32_t Size = 1; Size < Input.size(); Size++) {
    std::vector<uint8_t> Cut = Full;
    std::memcpy(Cut.data() + 4, &Size, 4);
    DecodeResult R = Decode(Cut, COMPRESS_VERSION_EFI);
    ASSERT_EQ(R.Status, EFI_SUCCESS) << Size;
    ASSERT_TRUE(std::equal(R.Output.begin(), R.Output.end(), Input.begin())) << Size;
  }
}

// The fast item path and the item-by-item path are two decoders of one format: on whole
// streams of every kind and on damaged ones, both give the same status and the same bytes,
// also past the point where a damaged stream stops (the destination starts as 0xA5 bytes, so
// a wide copy's overrun left behind would show).
TEST_F(CodecCompressTest, FastAndItemByItemDecodingAgree) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Input;
  };
  const Case Cases[] = {
      {"text", Text(40000)},   {"records", Records(70000)},          {"random", RandomBytes(20000, 5)},
      {"mixed", Mixed(150000)}, {"zeros", std::vector<uint8_t>(90000)}, {"short periods", ShortPeriods(80000)},
  };
  auto BothPaths = [](const std::vector<uint8_t> &Stream, uint32_t Version) {
    CodecSetDecoderFastPath(FALSE);
    DecodeResult Slow = Decode(Stream, Version, 0xA5);
    CodecSetDecoderFastPath(TRUE);
    return std::make_pair(Decode(Stream, Version, 0xA5), Slow);
  };
  for (const Case &C : Cases) {
    const std::vector<uint8_t> Stream = Compress(C.Input);
    for (uint32_t Version : {COMPRESS_VERSION_EFI, COMPRESS_VERSION_CUSTOM}) {
      auto [Fast, Slow] = BothPaths(Stream, Version);
      EXPECT_EQ(Fast.Status, Slow.Status) << C.Name;
      EXPECT_EQ(Fast.Output, Slow.Output) << C.Name;
      if (Version == COMPRESS_VERSION_EFI) EXPECT_EQ(Fast.Output, C.Input) << C.Name;
    }
    std::mt19937 Gen(17);
    for (int Damage = 0; Damage < 80; Damage++) {
      // Odd cases cut the original size short, even ones flip a bit of the coded data.
      std::vector<uint8_t> Broken = Stream;
      size_t At = 4;
      if (Damage % 2 != 0) {
        const uint32_t Size = 1 + static_cast<uint32_t>(Gen() % std::min<size_t>(C.Input.size(), 4096));
        std::memcpy(Broken.data() + 4, &Size, 4);
      } else {
        At = 8 + Gen() % (Broken.size() - 8);
        Broken[At] ^= static_cast<uint8_t>(1u << (Gen() % 8));
      }
      auto [Fast, Slow] = BothPaths(Broken, COMPRESS_VERSION_EFI);
      ASSERT_EQ(Fast.Status, Slow.Status) << C.Name << " byte " << At;
      ASSERT_EQ(Fast.Output, Slow.Output) << C.Name << " byte " << At;
    }
  }
}
