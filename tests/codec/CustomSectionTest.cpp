#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CodecStreams.h"
#include "driver/base/Guids.h"
#include "driver/codec/CustomSection.h"
#include "emulator/GuardedBuffer.h"
#include "tests/support/BootedPlatform.h"

using namespace codec_test;

namespace {

// "AAB" as a version-2 stream: 5-bit position-set fields, one of them naming symbol 17,
// which a 4-bit field cannot.
std::vector<uint8_t> VersionTwoStream() {
  BitString B;
  PutSingleCodeBlock(B, 1, 'A', 5, 0);
  PutSingleCodeBlock(B, 1, 'A', 5, 17);
  PutSingleCodeBlock(B, 1, 'B', 5, 0);
  return Stream(B.Bytes(), 3);
}

// A GUID-defined section around Data: the short header form, or the extended one.
std::vector<uint8_t> Section(const std::vector<uint8_t> &Data, bool Extended,
                             const EFI_GUID &Guid = gCustomDecompressSectionGuid,
                             int DataOffsetDelta = 0) {
  uint32_t Header = Extended ? GUID_SECTION2_HEADER_SIZE : GUID_SECTION_HEADER_SIZE;
  uint32_t Size = Header + static_cast<uint32_t>(Data.size());
  std::vector<uint8_t> Out(Header, 0);
  uint32_t Field = Extended ? 24 : 20;
  uint32_t GuidAt = Extended ? 8 : 4;
  uint32_t SizeField = Extended ? 0xFFFFFF : Size;
  Out[0] = static_cast<uint8_t>(SizeField);
  Out[1] = static_cast<uint8_t>(SizeField >> 8);
  Out[2] = static_cast<uint8_t>(SizeField >> 16);
  Out[3] = 0x02;  // GUID-defined
  if (Extended) {
    std::memcpy(&Out[4], &Size, 4);
  }
  std::memcpy(&Out[GuidAt], &Guid, sizeof(Guid));
  uint16_t DataOffset = static_cast<uint16_t>(Header + DataOffsetDelta);
  uint16_t Attributes = 0x0001;
  std::memcpy(&Out[Field], &DataOffset, 2);
  std::memcpy(&Out[Field + 2], &Attributes, 2);
  Out.insert(Out.end(), Data.begin(), Data.end());
  return Out;
}

class CustomSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    booted_ = orvik::test::BootPlatform();
    ASSERT_EQ(booted_.status, EFI_SUCCESS);
    ASSERT_TRUE(FindSectionExtractionHandlers(&gCustomDecompressSectionGuid, &getInfo_, &decode_));
  }
  orvik::test::BootedPlatform booted_;
  SECTION_GET_INFO_HANDLER getInfo_ = nullptr;
  SECTION_DECODE_HANDLER decode_ = nullptr;
};

}  // namespace

TEST_F(CustomSectionTest, StartUpPublishesTheGuidOutsideSmram) {
  void *Table = booted_->SystemConfigurationTables().Find(gCustomDecompressSectionGuid);
  ASSERT_NE(Table, nullptr);
  EXPECT_EQ(std::memcmp(Table, &gCustomDecompressSectionGuid, sizeof(EFI_GUID)), 0);
  EXPECT_FALSE(booted_->Pool().Contains(Table));
  EXPECT_EQ(SectionHandlerCount(), 1u);
  EXPECT_EQ(SectionHandlerCapacity(), 16u);
}

TEST_F(CustomSectionTest, BothHeaderFormsDecodeVersionTwo) {
  for (bool Extended : {false, true}) {
    std::vector<uint8_t> S = Section(VersionTwoStream(), Extended);
    uint32_t OutputSize = 0;
    uint32_t ScratchSize = 0;
    uint16_t Attributes = 0;
    ASSERT_EQ(getInfo_(S.data(), &OutputSize, &ScratchSize, &Attributes), EFI_SUCCESS);
    EXPECT_EQ(OutputSize, 3u);
    EXPECT_EQ(ScratchSize, 13376u);
    EXPECT_EQ(Attributes, 0x0001);
    std::vector<uint8_t> Output(OutputSize);
    std::vector<uint8_t> Scratch(ScratchSize);
    void *OutputBuffer = Output.data();
    uint32_t Authentication = 0xFFFF;
    ASSERT_EQ(decode_(S.data(), &OutputBuffer, Scratch.data(), &Authentication), EFI_SUCCESS);
    EXPECT_EQ(Authentication, 0u);
    EXPECT_EQ(Output, Bytes("AAB")) << Extended;
  }
}

TEST_F(CustomSectionTest, BadSectionsAreRefused) {
  const EFI_GUID Other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<uint8_t> Stream3 = VersionTwoStream();
  std::vector<uint8_t> Cut(Stream3.begin(), Stream3.end() - 1);  // shorter than it claims
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
  };
  const Case Cases[] = {
      {"other GUID", Section(Stream3, false, Other)},
      {"data offset past the end", Section(Stream3, false, gCustomDecompressSectionGuid,
                                           static_cast<int>(Stream3.size()) + 1)},
      {"data offset inside the header", Section(Stream3, true, gCustomDecompressSectionGuid, -4)},
      {"stream shorter than its header", Section(Cut, false)},
  };
  for (const Case &C : Cases) {
    uint32_t OutputSize = 0, ScratchSize = 0, Authentication = 0;
    uint16_t Attributes = 0;
    EXPECT_EQ(getInfo_(C.Bytes.data(), &OutputSize, &ScratchSize, &Attributes),
              EFI_INVALID_PARAMETER)
        << C.Name;
    std::vector<uint8_t> Output(16), Scratch(DECODER_SCRATCH_SIZE);
    void *OutputBuffer = Output.data();
    EXPECT_EQ(decode_(C.Bytes.data(), &OutputBuffer, Scratch.data(), &Authentication),
              EFI_INVALID_PARAMETER)
        << C.Name;
  }
  uint32_t OutputSize = 0, ScratchSize = 0;
  uint16_t Attributes = 0;
  EXPECT_EQ(getInfo_(nullptr, &OutputSize, &ScratchSize, &Attributes), EFI_INVALID_PARAMETER);
}

// A section smaller than its own header, in a buffer that ends at a guard page right after the
// larger of its stated size and its size fields: both handlers refuse it without reading on.
TEST_F(CustomSectionTest, SectionsShorterThanTheirHeaderAreRefusedBeforeReadingPastTheirSize) {
  struct Case {
    bool Extended;
    uint32_t Size;
  };
  const Case Cases[] = {{false, 0},  {false, 3},  {false, 4}, {false, 8},  {false, 20},
                        {false, 23}, {true, 0},   {true, 8},  {true, 24},  {true, 27}};
  for (const Case &C : Cases) {
    const size_t SizeFieldsEnd = C.Extended ? 8 : 3;
    orvik::emu::GuardedBuffer Buffer(std::max<size_t>(C.Size, SizeFieldsEnd));
    uint8_t *S = Buffer.data();
    const uint32_t SizeField = C.Extended ? SECTION_SIZE_EXTENDED : C.Size;
    S[0] = static_cast<uint8_t>(SizeField);
    S[1] = static_cast<uint8_t>(SizeField >> 8);
    S[2] = static_cast<uint8_t>(SizeField >> 16);
    if (C.Extended) {
      std::memcpy(S + 4, &C.Size, 4);
    }
    const std::string Name = std::string(C.Extended ? "extended, " : "") + std::to_string(C.Size);
    uint32_t OutputSize = 0, ScratchSize = 0, Authentication = 0;
    uint16_t Attributes = 0;
    EXPECT_EQ(getInfo_(S, &OutputSize, &ScratchSize, &Attributes), EFI_INVALID_PARAMETER) << Name;
    std::vector<uint8_t> Output(16), Scratch(DECODER_SCRATCH_SIZE);
    void *OutputBuffer = Output.data();
    EXPECT_EQ(decode_(S, &OutputBuffer, Scratch.data(), &Authentication), EFI_INVALID_PARAMETER)
        << Name;
  }
}

TEST_F(CustomSectionTest, RegistryGrowsAndKeepsItsTablesWhenGrowingFails) {
  auto GuidNumber = [](uint32_t N) {
    return EFI_GUID{N, 0x5EC7, 0x4A11, {0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(N)}};
  };
  for (uint32_t N = 1; N < 16; N++) {
    EFI_GUID G = GuidNumber(N);
    ASSERT_EQ(RegisterSectionExtractionHandlers(&G, CustomSectionGetInfo, CustomSectionDecode),
              EFI_SUCCESS);
  }
  ASSERT_EQ(SectionHandlerCount(), 16u);
  // The next one needs larger tables; refuse the second of the three blocks.
  booted_->Pool().FailAllocationNumber(booted_->Pool().AllocationCalls() + 2);
  EFI_GUID G = GuidNumber(16);
  size_t LiveBefore = booted_->Pool().LiveBytes();
  EXPECT_EQ(RegisterSectionExtractionHandlers(&G, CustomSectionGetInfo, CustomSectionDecode),
            EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(booted_->Pool().LiveBytes(), LiveBefore);
  EXPECT_TRUE(FindSectionExtractionHandlers(&gCustomDecompressSectionGuid, &getInfo_, &decode_));
  EXPECT_EQ(SectionHandlerCapacity(), 16u);
  // Then it grows by 16, with every entry kept, and a repeated GUID replaces its handlers.
  booted_->Pool().ClearFaultInjection();
  ASSERT_EQ(RegisterSectionExtractionHandlers(&G, CustomSectionGetInfo, CustomSectionDecode),
            EFI_SUCCESS);
  EXPECT_EQ(SectionHandlerCapacity(), 32u);
  EXPECT_EQ(SectionHandlerCount(), 17u);
  for (uint32_t N = 1; N <= 16; N++) {
    EFI_GUID Each = GuidNumber(N);
    EXPECT_TRUE(FindSectionExtractionHandlers(&Each, &getInfo_, &decode_)) << N;
    EXPECT_NE(booted_->SystemConfigurationTables().Find(Each), nullptr) << N;
  }
  EXPECT_EQ(RegisterSectionExtractionHandlers(&G, CustomSectionGetInfo, CustomSectionDecode),
            EFI_SUCCESS);
  EXPECT_EQ(SectionHandlerCount(), 17u);
}
