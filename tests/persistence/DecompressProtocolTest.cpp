#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "driver/persistence/DecompressProtocol.h"
#include "tests/codec/CodecStreams.h"
#include "tests/support/BootedPlatform.h"

using namespace codec_test;

namespace {

// SMM code reaches the service through the SMM protocol database, where the driver's start-up
// installed it.
class DecompressProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    booted_ = orvik::test::BootPlatform();
    ASSERT_EQ(booted_.status, EFI_SUCCESS);
    protocol_ = static_cast<EFI_DECOMPRESS_PROTOCOL *>(booted_->SmmProtocols().Find(gEfiDecompressProtocolGuid));
    ASSERT_NE(protocol_, nullptr) << "start-up did not install the decompression service";
  }
  orvik::test::BootedPlatform booted_;
  EFI_DECOMPRESS_PROTOCOL *protocol_ = nullptr;
};

std::vector<uint8_t> GoldenAbc() {
  for (const Golden &g : GoldenStreams()) {
    if (g.Input == Bytes("abc")) return g.Stream;
  }
  return {};
}

}  // namespace

TEST_F(DecompressProtocolTest, DecodesVersionOne) {
  std::vector<uint8_t> source = GoldenAbc();
  uint32_t destinationSize = 0, scratchSize = 0;
  ASSERT_EQ(protocol_->GetInfo(protocol_, source.data(), source.size(), &destinationSize, &scratchSize), EFI_SUCCESS);
  ASSERT_EQ(destinationSize, 3u);
  // This is the exact minimum: the refusal table below shows 13375 being turned down.
  ASSERT_EQ(scratchSize, 13376u);
  std::vector<uint8_t> destination(3), scratch(scratchSize);
  EXPECT_EQ(protocol_->Decompress(protocol_, source.data(), source.size(), destination.data(), 3, scratch.data(),
                                  scratchSize),
            EFI_SUCCESS);
  EXPECT_EQ(destination, Bytes("abc"));
}

TEST_F(DecompressProtocolTest, GetInfoRefusesAShortSourceAndNullPointers) {
  std::vector<uint8_t> header = Stream({}, 0);
  uint32_t d = 0, s = 0;
  EXPECT_EQ(protocol_->GetInfo(protocol_, header.data(), 7, &d, &s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetInfo(protocol_, header.data(), 8, &d, &s), EFI_SUCCESS);
  EXPECT_EQ(protocol_->GetInfo(protocol_, nullptr, 8, &d, &s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetInfo(protocol_, header.data(), 8, nullptr, &s), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetInfo(protocol_, header.data(), 8, &d, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DecompressProtocolTest, DecompressRefusalsWriteNothing) {
  std::vector<uint8_t> source = GoldenAbc();
  uint32_t size = static_cast<uint32_t>(source.size());
  struct Case {
    const char *Name;
    bool NullSource, NullDestination, NullScratch;
    uint32_t SourceSize, DestinationSize, ScratchSize;
  };
  // Each row breaks one condition and keeps the rest at accepted values, so a refusal can only
  // come from that condition.
  const Case cases[] = {
      {"null source", true, false, false, size, 3, 13376},
      {"null destination", false, true, false, size, 3, 13376},
      {"null work area", false, false, true, size, 3, 13376},
      {"source shorter than its header says", false, false, false, size - 1, 3, 13376},
      {"destination too small", false, false, false, size, 2, 13376},
      {"work area too small", false, false, false, size, 3, 13375},
  };
  for (const Case &c : cases) {
    // Fresh 0xEE fills for each case make a stray write visible.
    std::vector<uint8_t> destination(3, 0xEE), scratch(13376, 0xEE);
    EXPECT_EQ(protocol_->Decompress(protocol_, c.NullSource ? nullptr : source.data(), c.SourceSize,
                                    c.NullDestination ? nullptr : destination.data(), c.DestinationSize,
                                    c.NullScratch ? nullptr : scratch.data(), c.ScratchSize),
              EFI_INVALID_PARAMETER)
        << c.Name;
    EXPECT_EQ(destination, std::vector<uint8_t>(3, 0xEE)) << c.Name;
  }
}

TEST_F(DecompressProtocolTest, ZeroSizeStreamLeavesTheDestination) {
  std::vector<uint8_t> source = Stream({0x12, 0x34}, 0);
  uint8_t destination = 0xEE;
  std::vector<uint8_t> scratch(13376, 0xEE);
  EXPECT_EQ(protocol_->Decompress(protocol_, source.data(), source.size(), &destination, 0, scratch.data(), 13376),
            EFI_SUCCESS);
  EXPECT_EQ(destination, 0xEE);
}

TEST_F(DecompressProtocolTest, CorruptDataIsInvalidParameter) {
  BitString b;
  // A block of 1 symbol, then 2 code lengths of 3 bits each. Lengths 1 and 2 cover 1/2 + 1/4 = 3/4
  // of the code space, so some bit patterns have no symbol.
  b.Put(16, 1).Put(5, 2).Put(3, 1).Put(3, 2);  // incomplete extra set
  std::vector<uint8_t> source = Stream(b.Bytes(), 4);
  std::vector<uint8_t> destination(4), scratch(13376);
  EXPECT_EQ(
      protocol_->Decompress(protocol_, source.data(), source.size(), destination.data(), 4, scratch.data(), 13376),
      EFI_INVALID_PARAMETER);
}
