// The driver's encoder against the reference copy kept in ReferenceEncoder.h: the same status,
// the same reported size and the same bytes in the destination, for every kind of input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ReferenceEncoder.h"
#include "driver/codec/Codec.h"
#include "emulator/hw/MemoryConfigVariables.h"
#include "tests/support/BootedPlatform.h"

namespace {

// The sequence of std::mt19937 is fixed by the standard, so equal arguments give equal bytes. The
// period 8191 and 8192 cases rely on this to repeat a block.
std::vector<uint8_t> Random(size_t size, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(size);
  for (auto &b : out) b = static_cast<uint8_t>(gen());
  return out;
}

std::vector<uint8_t> Words(size_t size, uint32_t seed) {
  static const char dictionary[] = "memory controller channel rank device error threshold overflow scrub patrol "
                                   "spare address decode interleave socket node dimm row column bank group ";
  std::mt19937 gen(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    // The latest start is sizeof - 21 and the longest slice 18 bytes, so no slice reaches the
    // terminating zero.
    size_t start = gen() % (sizeof(dictionary) - 20);
    out.insert(out.end(), dictionary + start, dictionary + start + 3 + gen() % 16);
  }
  out.resize(size);
  return out;
}

// Runs of one byte, of random length and value, some longer than the longest match.
std::vector<uint8_t> Runs(size_t size, uint32_t seed, uint32_t maxRun) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out;
  while (out.size() < size) {
    // About two runs in three are zeros, and neighbouring zero runs join, so a real run can be
    // longer than maxRun. maxRun must not be zero.
    out.insert(out.end(), 1 + gen() % maxRun, static_cast<uint8_t>(gen() % 3 == 0 ? gen() : 0));
  }
  out.resize(size);
  return out;
}

// Zeros with sparse records, like a saved configuration image.
std::vector<uint8_t> Sparse(size_t size, size_t stride) {
  std::vector<uint8_t> out(size, 0);
  // The bound keeps the write at offset + 11 inside the buffer; a size below 12 stays all zero. A
  // stride of zero would never end the loop.
  for (size_t offset = 0; offset + 12 <= size; offset += stride) {
    out[offset] = 1;
    // The number wraps at 256: with stride 46, records 0 and 256 are equal but 11776 bytes apart,
    // beyond the 8192-byte window.
    out[offset + 3] = static_cast<uint8_t>(offset / stride);
    out[offset + 11] = 0x80;
  }
  return out;
}

// Short periodic patterns: every position matches at the period, also across the window.
std::vector<uint8_t> Periodic(size_t size, size_t period) {
  std::vector<uint8_t> out(size);
  // Because 7 is odd, 256 successive indexes give 256 different bytes; in period 300 the last 44
  // bytes repeat the first 44.
  for (size_t i = 0; i < size; i++) out[i] = static_cast<uint8_t>(0x30 + (i % period) * 7);
  return out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class EncoderIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    booted_ = orvik::test::BootPlatform();
    // A fatal failure here keeps the test body from running, so no test uses a platform that did
    // not boot.
    ASSERT_EQ(booted_.status, EFI_SUCCESS);
  }

  // Full room, and a room cut inside the stream.
  static void ExpectIdentical(const std::string &name, const std::vector<uint8_t> &input) {
    reference_encoder::Result ref = reference_encoder::Encode(input.data(), input.size(), input.size() * 9 / 8 + 64);
    // Needed also counts bytes that did not fit, so the cut room must still report the full size,
    // with EFI_BUFFER_TOO_SMALL. Empty input needs 16 bytes, and its cut room of 8 holds only the
    // header.
    for (UINT64 room : {UINT64(input.size() * 9 / 8 + 64), UINT64(ref.Needed / 2)}) {
      reference_encoder::Result want = reference_encoder::Encode(input.data(), input.size(), room);
      // The filler equals Encode's default, so a byte written past the end of the stream, but
      // within the room, shows as a difference.
      std::vector<uint8_t> got(room, 0xA5);
      UINT64 size = room;
      EFI_STATUS status = CodecCompress(input.data(), input.size(), got.data(), &size);
      ASSERT_EQ(status, want.Status) << name << ", room " << room;
      ASSERT_EQ(size, want.Needed) << name << ", room " << room;
      ASSERT_TRUE(got == want.Stream) << name << ", room " << room;
    }
  }

  orvik::test::BootedPlatform booted_;
};

// Sizes sit on the encoder's limits. The longest match is 256; the first read takes 8448 bytes, so
// 8449 leaves one for the refill at the slide. The leaf one window back is deleted before each
// search, so a repeat 8191 back is still in the tree and one 8192 back is gone. Eight literals
// take 9 buffer bytes, so without matches the block is cut after 1818 groups, or 14544 literals.
TEST_F(EncoderIdentityTest, SameBytesAsTheReference) {
  // Random bytes fill a block of items at about 14540 literals.
  const std::pair<std::string, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"one byte", {0x5A}},
      {"two bytes", {0, 0}},
      {"three zeros", std::vector<uint8_t>(3, 0)},
      {"255 zeros", std::vector<uint8_t>(255, 0)},
      {"256 zeros", std::vector<uint8_t>(256, 0)},
      {"257 zeros", std::vector<uint8_t>(257, 0)},
      {"8448 zeros", std::vector<uint8_t>(8448, 0)},
      {"8449 zeros", std::vector<uint8_t>(8449, 0)},
      {"zeros past the window", std::vector<uint8_t>(100000, 0)},
      {"ones past the window", std::vector<uint8_t>(40000, 0xFF)},
      {"random", Random(5000, 1)},
      {"random, a block less one", Random(14539, 2)},
      {"random, about a block", Random(14545, 3)},
      {"random, a block and more", Random(14560, 4)},
      {"random past the window", Random(70000, 5)},
      {"text", Words(9000, 6)},
      {"text past the window", Words(120000, 7)},
      {"short runs", Runs(50000, 8, 12)},
      {"long runs", Runs(90000, 9, 700)},
      {"sparse records", Sparse(136826, 46)},
      {"sparse, wide stride", Sparse(60000, 1000)},
      {"period 2", Periodic(30000, 2)},
      {"period 5", Periodic(30000, 5)},
      {"period 300", Periodic(30000, 300)},
      {"period 8191", Concat({Random(8191, 10), Random(8191, 10), Random(8191, 10)})},
      {"period 8192", Concat({Random(8192, 11), Random(8192, 11), Random(8192, 11)})},
      {"zeros, random, zeros",
       Concat({std::vector<uint8_t>(20000, 0), Random(3000, 12), std::vector<uint8_t>(20000, 0)})},
      {"zero run ending at the window slide",
       Concat({Random(100, 13), std::vector<uint8_t>(16284, 0), Random(500, 14), std::vector<uint8_t>(9000, 0)})},
      {"mixed", Concat({Sparse(30000, 46), Words(30000, 15), Random(10000, 16), Runs(30000, 17, 400),
                        std::vector<uint8_t>(30000, 0), Words(20000, 18)})},
  };
  for (const auto &[name, input] : cases) {
    // A failed assertion returns only from ExpectIdentical, so the remaining cases still run.
    ExpectIdentical(name, input);
  }
}

TEST_F(EncoderIdentityTest, SavedConfigurationImageEncodesAsTheReference) {
  std::vector<uint8_t> image;
  ASSERT_EQ(orvik::emu::ReadSavedMemConfig(booted_->Variables(), image), EFI_SUCCESS);
  ExpectIdentical("saved configuration", image);
}

}  // namespace
