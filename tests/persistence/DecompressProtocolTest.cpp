#include <gtest/gtest.h>

#include "driver/base/Guids.h"
#include "driver/persistence/DecompressProtocol.h"
#include "tests/codec/CodecStreams.h"
#include "tests/support/BootedPlatform.h"

using namespace codec_test;

namespace {

// SMM code reaches the service through the SMM protocol database.
class DecompressProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    booted_ = orvik::test::BootPlatform();
    ASSERT_EQ(booted_.status, EFI_SUCCESS);
    protocol_ = static_cast<EFI_DECOMPRESS_PROTOCOL *>(
        booted_->SmmProtocols().Find(gEfiDecompressProtocolGuid));
    if (protocol_ == nullptr) {
      ASSERT_EQ(InstallDecompressProtocol(), EFI_SUCCESS);
      protocol_ = static_cast<EFI_DECOMPRESS_PROTOCOL *>(
          booted_->SmmProtocols().Find(gEfiDecompressProtocolGuid));
    }
    ASSERT_NE(protocol_, nullptr);
  }
  orvik::test::BootedPlatform booted_;
  EFI_DECOMPRESS_PROTOCOL *protocol_ = nullptr;
};

std::vector<uint8_t> GoldenAbc() {
  for (const Golden &G : GoldenStreams()) {
    if (G.Input == Bytes("abc")) return G.Stream;
  }
  return {};
}

}  // namespace

TEST_F(DecompressProtocolTest, DecodesVersionOne) {
  std::vector<uint8_t> Source = GoldenAbc();
  uint32_t DestinationSize = 0, ScratchSize = 0;
  ASSERT_EQ(protocol_->GetInfo(protocol_, Source.data(), Source.size(), &DestinationSize,
                               &ScratchSize),
            EFI_SUCCESS);
  ASSERT_EQ(DestinationSize, 3u);
  ASSERT_EQ(ScratchSize, 13376u);
  std::vector<uint8_t> Destination(3), Scratch(ScratchSize);
  EXPECT_EQ(protocol_->Decompress(protocol_, Source.data(), Source.size(), Destination.data(), 3,
                                  Scratch.data(), ScratchSize),
            EFI_SUCCESS);
  EXPECT_EQ(Destination, Bytes("abc"));
}

TEST_F(DecompressProtocolTest, GetInfoRefusals) {
  std::vector<uint8_t> Header = Stream({}, 0);
  uint32_t D = 0, S = 0;
  EXPECT_EQ(protocol_->GetInfo(protocol_, Header.data(), 7, &D, &S), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetInfo(protocol_, Header.data(), 8, &D, &S), EFI_SUCCESS);
  EXPECT_EQ(protocol_->GetInfo(protocol_, nullptr, 8, &D, &S), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetInfo(protocol_, Header.data(), 8, nullptr, &S), EFI_INVALID_PARAMETER);
  EXPECT_EQ(protocol_->GetInfo(protocol_, Header.data(), 8, &D, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(DecompressProtocolTest, DecompressRefusalsWriteNothing) {
  std::vector<uint8_t> Source = GoldenAbc();
  uint32_t Size = static_cast<uint32_t>(Source.size());
  struct Case {
    const char *Name;
    bool NullSource, NullDestination, NullScratch;
    uint32_t SourceSize, DestinationSize, ScratchSize;
  };
  const Case Cases[] = {
      {"null source", true, false, false, Size, 3, 13376},
      {"null destination", false, true, false, Size, 3, 13376},
      {"null work area", false, false, true, Size, 3, 13376},
      {"source shorter than its header says", false, false, false, Size - 1, 3, 13376},
      {"destination too small", false, false, false, Size, 2, 13376},
      {"work area too small", false, false, false, Size, 3, 13375},
  };
  for (const Case &C : Cases) {
    std::vector<uint8_t> Destination(3, 0xEE), Scratch(13376, 0xEE);
    EXPECT_EQ(protocol_->Decompress(protocol_, C.NullSource ? nullptr : Source.data(),
                                    C.SourceSize, C.NullDestination ? nullptr : Destination.data(),
                                    C.DestinationSize, C.NullScratch ? nullptr : Scratch.data(),
                                    C.ScratchSize),
              EFI_INVALID_PARAMETER)
        << C.Name;
    EXPECT_EQ(Destination, std::vector<uint8_t>(3, 0xEE)) << C.Name;
  }
}

TEST_F(DecompressProtocolTest, ZeroSizeStreamLeavesTheDestination) {
  std::vector<uint8_t> Source = Stream({0x12, 0x34}, 0);
  uint8_t Destination = 0xEE;
  std::vector<uint8_t> Scratch(13376, 0xEE);
  EXPECT_EQ(protocol_->Decompress(protocol_, Source.data(), Source.size(), &Destination, 0,
                                  Scratch.data(), 13376),
            EFI_SUCCESS);
  EXPECT_EQ(Destination, 0xEE);
}

TEST_F(DecompressProtocolTest, CorruptDataIsInvalidParameter) {
  BitString B;
  B.Put(16, 1).Put(5, 2).Put(3, 1).Put(3, 2);  // incomplete extra set
  std::vector<uint8_t> Source = Stream(B.Bytes(), 4);
  std::vector<uint8_t> Destination(4), Scratch(13376);
  EXPECT_EQ(protocol_->Decompress(protocol_, Source.data(), Source.size(), Destination.data(), 4,
                                  Scratch.data(), 13376),
            EFI_INVALID_PARAMETER);
}
