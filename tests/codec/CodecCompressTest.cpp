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

  static std::vector<uint8_t> Compress(const std::vector<uint8_t> &input, EFI_STATUS expected = EFI_SUCCESS) {
    UINT64 room = input.size() * 2 + 64;
    std::vector<uint8_t> out(room);
    EXPECT_EQ(CodecCompress(input.data(), input.size(), out.data(), &room), expected);
    out.resize(room);
    return out;
  }

  orvik::test::BootedPlatform booted_;
  size_t liveBytes_ = 0;
};

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(size);
  for (auto &b : out) b = static_cast<uint8_t>(gen());
  return out;
}

std::vector<uint8_t> Text(size_t size) {
  static const char words[] = "memory controller channel rank device error threshold overflow scrub patrol "
                              "spare address decode interleave socket node dimm row column bank group ";
  std::mt19937 gen(7);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    size_t start = gen() % (sizeof(words) - 20);
    size_t length = 3 + gen() % 16;
    out.insert(out.end(), words + start, words + start + length);
  }
  out.resize(size);
  return out;
}

// Records of a saved-configuration-like image: a few live fields in each, mostly zero.
std::vector<uint8_t> Records(size_t size) {
  std::vector<uint8_t> out(size, 0);
  for (size_t offset = 0; offset + 46 <= size; offset += 46) {
    out[offset] = 1;
    out[offset + 3] = static_cast<uint8_t>(offset / 46);
    out[offset + 9] = 0x80 | static_cast<uint8_t>((offset / 46) % 3);
    out[offset + 20] = 0x10;
  }
  return out;
}

// Runs of short repeating patterns (periods 1 to 9) of every length, between random bytes:
// matches at the small distances whose copies the decoder widens.
std::vector<uint8_t> ShortPeriods(size_t size) {
  std::mt19937 gen(23);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    const size_t period = 1 + gen() % 9;
    const size_t run = period + gen() % 300;
    for (size_t i = 0; i < period; i++) out.push_back(static_cast<uint8_t>(gen()));
    for (size_t i = period; i < run; i++) out.push_back(out[out.size() - period]);
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> Mixed(size_t size) {
  std::vector<uint8_t> out = Records(size / 2);
  std::vector<uint8_t> noise = RandomBytes(size / 4, 3);
  std::vector<uint8_t> words = Text(size - out.size() - noise.size());
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), words.begin(), words.end());
  return out;
}

}  // namespace

TEST_F(CodecCompressTest, GoldenStreamsByteForByte) {
  for (const Golden &g : GoldenStreams()) {
    EXPECT_EQ(Compress(g.Input), g.Stream) << g.Name;
    DecodeResult r = Decode(g.Stream, COMPRESS_VERSION_EFI);
    EXPECT_EQ(r.Status, EFI_SUCCESS) << g.Name;
    EXPECT_EQ(r.Output, g.Input) << g.Name;
  }
}

TEST_F(CodecCompressTest, EmptySourceIsSixteenBytes) {
  std::vector<uint8_t> out = Compress({});
  std::vector<uint8_t> expected = {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(out, expected);
}

TEST_F(CodecCompressTest, EachInputDecodesBackAndEncodesToTheSameBytesTwice) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Input;
  };
  const Case cases[] = {
      {"one byte", {0x5A}},
      {"300 equal bytes", std::vector<uint8_t>(300, 0xEE)},
      {"random", RandomBytes(3000, 1)},
      {"text", Text(5000)},
      {"records", Records(12000)},
      {"window slides", Mixed(40000)},
      {"over 64 KiB, many blocks", Mixed(136826)},
      {"long zero run", std::vector<uint8_t>(100000, 0)},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out = Compress(c.Input);
    DecodeResult r = Decode(out, COMPRESS_VERSION_EFI);
    ASSERT_EQ(r.Status, EFI_SUCCESS) << c.Name;
    EXPECT_EQ(r.Output, c.Input) << c.Name;
    // Nothing of one call remains for the next: the same input gives the same bytes.
    EXPECT_EQ(Compress(c.Input), out) << c.Name;
  }
}

TEST_F(CodecCompressTest, SmallRoomWritesOnlyWhatFitsAndReportsTheFullSize) {
  std::vector<uint8_t> input = Text(2000);
  std::vector<uint8_t> full = Compress(input);
  for (UINT64 room : {UINT64(0), UINT64(5), UINT64(8), UINT64(full.size() / 2), UINT64(full.size() - 1)}) {
    std::vector<uint8_t> buffer(full.size() + 16, 0xEE);
    UINT64 size = room;
    EXPECT_EQ(CodecCompress(input.data(), input.size(), buffer.data(), &size), EFI_BUFFER_TOO_SMALL) << room;
    EXPECT_EQ(size, full.size()) << room;
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + room, full.begin())) << room;
    EXPECT_EQ(std::count(buffer.begin() + room, buffer.end(), 0xEE), static_cast<long>(buffer.size() - room)) << room;
  }
}

TEST_F(CodecCompressTest, IncompressibleDataDoesNotFitInItsOwnSize) {
  std::vector<uint8_t> input = RandomBytes(4096, 9);
  std::vector<uint8_t> buffer(input.size());
  UINT64 size = input.size();
  EXPECT_EQ(CodecCompress(input.data(), input.size(), buffer.data(), &size), EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(size, input.size());
}

TEST_F(CodecCompressTest, SourceOfFourGiBIsRefused) {
  uint8_t byte = 0;
  UINT64 size = 64;
  std::vector<uint8_t> buffer(64);
  EXPECT_EQ(CodecCompress(&byte, 1ull << 32, buffer.data(), &size), EFI_INVALID_PARAMETER);
}

TEST_F(CodecCompressTest, MissingWorkArraysFailCleanly) {
  // Allocation 1 is the block of the tree and the text, 3 the buffer of the first window slide
  // (2, the item buffer, has smaller sizes to fall back on).
  std::vector<uint8_t> input = Mixed(20000);
  for (uint64_t call : {1, 3}) {
    booted_->Pool().ClearFaultInjection();
    booted_->Pool().FailAllocationNumber(booted_->Pool().AllocationCalls() + call);
    UINT64 room = 64 * 1024;
    std::vector<uint8_t> out(room);
    EXPECT_EQ(CodecCompress(input.data(), input.size(), out.data(), &room), EFI_OUT_OF_RESOURCES) << call;
    EXPECT_EQ(booted_->Pool().LiveBytes(), liveBytes_) << call;
  }
  booted_->Pool().ClearFaultInjection();
}

TEST_F(CodecCompressTest, ItemBufferFallsBackToSmallerBlocks) {
  std::vector<uint8_t> input = Mixed(60000);
  std::vector<uint8_t> normal = Compress(input);
  // 16384 is the item buffer alone; each refusal takes nine tenths, down to 4131.
  const size_t sizes[] = {16384, 14742, 13266, 11934, 10737, 9657, 8685, 7812, 7029, 6318, 5679, 5103, 4590};
  for (size_t size : sizes) {
    booted_->Pool().FailAllocationsOfSize(size);
  }
  std::vector<uint8_t> small = Compress(input);
  EXPECT_NE(small, normal);
  DecodeResult r = Decode(small, COMPRESS_VERSION_EFI);
  ASSERT_EQ(r.Status, EFI_SUCCESS);
  EXPECT_EQ(r.Output, input);
  // Below 4096 it gives up.
  booted_->Pool().FailAllocationsOfSize(4131);
  Compress(input, EFI_OUT_OF_RESOURCES);
  booted_->Pool().ClearFaultInjection();
}

// Read with 5-bit position-set counts, the first block's header goes out of step with the
// bits the encoder wrote and a later table is refused.
TEST_F(CodecCompressTest, LargeStreamReadAsVersionTwoIsRefused) {
  std::vector<uint8_t> input = Mixed(30000);
  ASSERT_EQ(Decode(Compress(input), COMPRESS_VERSION_EFI).Output, input);
  DecodeResult r = Decode(Compress(input), COMPRESS_VERSION_CUSTOM);
  EXPECT_EQ(r.Status, EFI_INVALID_PARAMETER);
}

// A smaller size in the header stops a long, many-block stream early: inside a match, right
// after a literal, across a block boundary and one byte short. The output is the prefix.
TEST_F(CodecCompressTest, ShortenedSizeGivesThePrefixOfALongStream) {
  std::vector<uint8_t> input = Mixed(136826);
  std::vector<uint8_t> full = Compress(input);
  for (uint32_t size : {1u, 4097u, 50000u, 65536u, 65537u, 100003u, 136825u}) {
    std::vector<uint8_t> cut = full;
    std::memcpy(cut.data() + 4, &size, 4);
    DecodeResult r = Decode(cut, COMPRESS_VERSION_EFI);
    ASSERT_EQ(r.Status, EFI_SUCCESS) << size;
    EXPECT_EQ(r.Output, std::vector<uint8_t>(input.begin(), input.begin() + size)) << size;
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
  auto fnv = [](const std::vector<uint8_t> &bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
  };
  const Case cases[] = {
      {"mixed, many blocks", Mixed(136826), 45879, 0x9045e51ec710aa8bull},
      {"records", Records(70000), 3513, 0x4986d8820ba1dbefull},
      {"text", Text(90000), 17833, 0xfb7d1f3a515e2fbfull},
      {"random", RandomBytes(30000, 7), 30154, 0x1ba06baa9cfb752eull},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out = Compress(c.Input);
    EXPECT_EQ(out.size(), c.Size) << c.Name;
    EXPECT_EQ(fnv(out), c.Hash) << c.Name;
  }
}

// A match that fills the output ends the decoding, wherever the header's size cuts the stream;
// what the coded data says after that point is never read.
TEST_F(CodecCompressTest, EveryShortenedSizeEndsAtItsLastItem) {
  std::vector<uint8_t> input = Text(12000);
  std::vector<uint8_t> full = Compress(input);
  for (uint32_t size = 1; size < input.size(); size++) {
    std::vector<uint8_t> cut = full;
    std::memcpy(cut.data() + 4, &size, 4);
    DecodeResult r = Decode(cut, COMPRESS_VERSION_EFI);
    ASSERT_EQ(r.Status, EFI_SUCCESS) << size;
    ASSERT_TRUE(std::equal(r.Output.begin(), r.Output.end(), input.begin())) << size;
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
  const Case cases[] = {
      {"text", Text(40000)},
      {"records", Records(70000)},
      {"random", RandomBytes(20000, 5)},
      {"mixed", Mixed(150000)},
      {"zeros", std::vector<uint8_t>(90000)},
      // Past the first block, whole blocks are one match length: their set is a single code.
      {"3 MiB of zeros", std::vector<uint8_t>(size_t(3) << 20)},
      {"short periods", ShortPeriods(80000)},
      // Codes of two and three bits: direct tables far narrower than the widest.
      {"four byte values",
       [] {
         std::vector<uint8_t> bytes = RandomBytes(60000, 11);
         for (auto &b : bytes) b &= 3;
         return bytes;
       }()},
  };
  auto bothPaths = [](const std::vector<uint8_t> &stream, uint32_t version) {
    CodecSetDecoderFastPath(FALSE);
    DecodeResult slow = Decode(stream, version, 0xA5);
    CodecSetDecoderFastPath(TRUE);
    return std::make_pair(Decode(stream, version, 0xA5), slow);
  };
  for (const Case &c : cases) {
    const std::vector<uint8_t> stream = Compress(c.Input);
    for (uint32_t version : {COMPRESS_VERSION_EFI, COMPRESS_VERSION_CUSTOM}) {
      auto [fast, slow] = bothPaths(stream, version);
      EXPECT_EQ(fast.Status, slow.Status) << c.Name;
      EXPECT_EQ(fast.Output, slow.Output) << c.Name;
      if (version == COMPRESS_VERSION_EFI) EXPECT_EQ(fast.Output, c.Input) << c.Name;
    }
    std::mt19937 gen(17);
    for (int damage = 0; damage < 80; damage++) {
      // Odd cases cut the original size short, even ones flip a bit of the coded data.
      std::vector<uint8_t> broken = stream;
      size_t at = 4;
      if (damage % 2 != 0) {
        const uint32_t size = 1 + static_cast<uint32_t>(gen() % std::min<size_t>(c.Input.size(), 4096));
        std::memcpy(broken.data() + 4, &size, 4);
      } else {
        at = 8 + gen() % (broken.size() - 8);
        broken[at] ^= static_cast<uint8_t>(1u << (gen() % 8));
      }
      auto [fast, slow] = bothPaths(broken, COMPRESS_VERSION_EFI);
      ASSERT_EQ(fast.Status, slow.Status) << c.Name << " byte " << at;
      ASSERT_EQ(fast.Output, slow.Output) << c.Name << " byte " << at;
    }
  }
}
