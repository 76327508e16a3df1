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

std::vector<uint8_t> Random(size_t Size, uint32_t Seed) {
  std::mt19937 Gen(Seed);
  std::vector<uint8_t> Out(Size);
  for (auto &B : Out) B = static_cast<uint8_t>(Gen());
  return Out;
}

std::vector<uint8_t> Words(size_t Size, uint32_t Seed) {
  static const char Dictionary[] =
      "memory controller channel rank device error threshold overflow scrub patrol "
      "spare address decode interleave socket node dimm row column bank group ";
  std::mt19937 Gen(Seed);
  std::vector<uint8_t> Out;
  while (Out.size() < Size) {
    size_t Start = Gen() % (sizeof(Dictionary) - 20);
    Out.insert(Out.end(), Dictionary + Start, Dictionary + Start + 3 + Gen() % 16);
  }
  Out.resize(Size);
  return Out;
}

// Runs of one byte, of random length and value, some longer than the longest match.
std::vector<uint8_t> Runs(size_t Size, uint32_t Seed, uint32_t MaxRun) {
  std::mt19937 Gen(Seed);
  std::vector<uint8_t> Out;
  while (Out.size() < Size) {
    Out.insert(Out.end(), 1 + Gen() % MaxRun, static_cast<uint8_t>(Gen() % 3 == 0 ? Gen() : 0));
  }
  Out.resize(Size);
  return Out;
}

// Zeros with sparse records, like a saved configuration image.
std::vector<uint8_t> Sparse(size_t Size, size_t Stride) {
  std::vector<uint8_t> Out(Size, 0);
  for (size_t Offset = 0; Offset + 12 <= Size; Offset += Stride) {
    Out[Offset] = 1;
    Out[Offset + 3] = static_cast<uint8_t>(Offset / Stride);
    Out[Offset + 11] = 0x80;
  }
  return Out;
}

// Short periodic patterns: every position matches at the period, also across the window.
std::vector<uint8_t> Periodic(size_t Size, size_t Period) {
  std::vector<uint8_t> Out(Size);
  for (size_t I = 0; I < Size; I++) Out[I] = static_cast<uint8_t>(0x30 + (I % Period) * 7);
  return Out;
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> Parts) {
  std::vector<uint8_t> Out;
  for (const auto &P : Parts) Out.insert(Out.end(), P.begin(), P.end());
  return Out;
}

class EncoderIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    booted_ = orvik::test::BootPlatform();
    ASSERT_EQ(booted_.status, EFI_SUCCESS);
  }

  // Full room, and a room cut inside the stream.
  static void ExpectIdentical(const std::string &Name, const std::vector<uint8_t> &Input) {
    reference_encoder::Result Ref =
        reference_encoder::Encode(Input.data(), Input.size(), Input.size() * 9 / 8 + 64);
    for (UINT64 Room : {UINT64(Input.size() * 9 / 8 + 64), UINT64(Ref.Needed / 2)}) {
      reference_encoder::Result Want = reference_encoder::Encode(Input.data(), Input.size(), Room);
      std::vector<uint8_t> Got(Room, 0xA5);
      UINT64 Size = Room;
      EFI_STATUS Status = CodecCompress(Input.data(), Input.size(), Got.data(), &Size);
      ASSERT_EQ(Status, Want.Status) << Name << ", room " << Room;
      ASSERT_EQ(Size, Want.Needed) << Name << ", room " << Room;
      ASSERT_TRUE(Got == Want.Stream) << Name << ", room " << Room;
    }
  }

  orvik::test::BootedPlatform booted_;
};

TEST_F(EncoderIdentityTest, SameBytesAsTheReference) {
  // Random bytes fill a block of items at about 14540 literals.
  const std::pair<std::string, std::vector<uint8_t>> Cases[] = {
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
      {"zero run ending at the window slide", Concat({Random(100, 13), std::vector<uint8_t>(16284, 0),
                                                      Random(500, 14), std::vector<uint8_t>(9000, 0)})},
      {"mixed", Concat({Sparse(30000, 46), Words(30000, 15), Random(10000, 16), Runs(30000, 17, 400),
                        std::vector<uint8_t>(30000, 0), Words(20000, 18)})},
  };
  for (const auto &[Name, Input] : Cases) {
    ExpectIdentical(Name, Input);
  }
}

TEST_F(EncoderIdentityTest, SavedConfigurationImage) {
  std::vector<uint8_t> Image;
  ASSERT_EQ(orvik::emu::ReadSavedMemConfig(booted_->Variables(), Image), EFI_SUCCESS);
  ExpectIdentical("saved configuration", Image);
}

}  // namespace
