#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "CodecStreams.h"
#include "driver/base/Guids.h"
#include "driver/codec/CustomSection.h"
#include "emulator/firmware/GuardedBuffer.h"
#include "tests/support/BootedPlatform.h"

using namespace codec_test;

namespace {

// "AAB" as a version-2 stream: 5-bit position-set fields, one of them naming symbol 17,
// which a 4-bit field cannot.
std::vector<uint8_t> VersionTwoStream() {
  // Single-code blocks spend no bits on their items, so the three 54-bit blocks follow one another
  // directly. A reader using 4-bit position fields would take 8 of the first block's last 10 bits
  // and start the next block header two bits early.
  BitString b;
  PutSingleCodeBlock(b, 1, 'A', 5, 0);
  PutSingleCodeBlock(b, 1, 'A', 5, 17);
  PutSingleCodeBlock(b, 1, 'B', 5, 0);
  return Stream(b.Bytes(), 3);
}

// A GUID-defined section around Data: the short header form, or the extended one.
std::vector<uint8_t> Section(const std::vector<uint8_t> &data, bool extended,
                             const EFI_GUID &guid = gCustomDecompressSectionGuid, int dataOffsetDelta = 0) {
  // With the 29-byte version-2 stream, the short form gives 24 + 29 = 53 bytes in total.
  uint32_t header = extended ? GUID_SECTION2_HEADER_SIZE : GUID_SECTION_HEADER_SIZE;
  uint32_t size = header + static_cast<uint32_t>(data.size());
  std::vector<uint8_t> out(header, 0);
  uint32_t field = extended ? 24 : 20;
  uint32_t guidAt = extended ? 8 : 4;
  // All ones in the 24-bit size marks the extended form. The real size then follows as 32 bits at
  // offset 4, which moves the GUID from 4 to 8 and the offset and attribute fields from 20 to 24.
  uint32_t sizeField = extended ? 0xFFFFFF : size;
  out[0] = static_cast<uint8_t>(sizeField);
  out[1] = static_cast<uint8_t>(sizeField >> 8);
  out[2] = static_cast<uint8_t>(sizeField >> 16);
  out[3] = 0x02;  // GUID-defined
  if (extended) {
    std::memcpy(&out[4], &size, 4);
  }
  std::memcpy(&out[guidAt], &guid, sizeof(guid));
  // The delta changes only the stated offset. The data still starts right after the header, so a
  // non-zero delta yields a section whose offset field is wrong.
  uint16_t dataOffset = static_cast<uint16_t>(header + dataOffsetDelta);
  uint16_t attributes = 0x0001;
  std::memcpy(&out[field], &dataOffset, 2);
  std::memcpy(&out[field + 2], &attributes, 2);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Each test gets a new fixture and its own boot, so entries registered by one test are not counted
// by another.
class CustomSectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    booted_ = orvik::test::BootPlatform();
    ASSERT_EQ(booted_.status, EFI_SUCCESS);
    // Looking the handlers up by GUID, not calling them by name, means the tests use what start-up
    // registered. A failed lookup here also keeps the test body from running.
    ASSERT_TRUE(FindSectionExtractionHandlers(&gCustomDecompressSectionGuid, &getInfo_, &decode_));
  }
  orvik::test::BootedPlatform booted_;
  SECTION_GET_INFO_HANDLER getInfo_ = nullptr;
  SECTION_DECODE_HANDLER decode_ = nullptr;
};

}  // namespace

TEST_F(CustomSectionTest, StartUpPublishesTheGuidOutsideSmram) {
  // The published table must hold the GUID's bytes yet lie outside the platform's pool.
  void *table = booted_->SystemConfigurationTables().Find(gCustomDecompressSectionGuid);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(std::memcmp(table, &gCustomDecompressSectionGuid, sizeof(EFI_GUID)), 0);
  EXPECT_FALSE(booted_->Pool().Contains(table));
  EXPECT_EQ(SectionHandlerCount(), 1u);
  EXPECT_EQ(SectionHandlerCapacity(), 16u);
}

TEST_F(CustomSectionTest, BothHeaderFormsDecodeVersionTwo) {
  for (bool extended : {false, true}) {
    std::vector<uint8_t> s = Section(VersionTwoStream(), extended);
    uint32_t outputSize = 0;
    uint32_t scratchSize = 0;
    uint16_t attributes = 0;
    ASSERT_EQ(getInfo_(s.data(), &outputSize, &scratchSize, &attributes), EFI_SUCCESS);
    EXPECT_EQ(outputSize, 3u);
    EXPECT_EQ(scratchSize, 13376u);
    EXPECT_EQ(attributes, 0x0001);
    std::vector<uint8_t> output(outputSize);
    std::vector<uint8_t> scratch(scratchSize);
    void *outputBuffer = output.data();
    // Starts non-zero so that the zero expected below proves the decoder wrote it.
    uint32_t authentication = 0xFFFF;
    ASSERT_EQ(decode_(s.data(), &outputBuffer, scratch.data(), &authentication), EFI_SUCCESS);
    EXPECT_EQ(authentication, 0u);
    EXPECT_EQ(output, Bytes("AAB")) << extended;
  }
}

TEST_F(CustomSectionTest, BadSectionsAreRefused) {
  const EFI_GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  std::vector<uint8_t> stream3 = VersionTwoStream();
  // The stream header still claims 21 coded bytes but 20 remain. The section size is computed from
  // the shortened data, so the section itself is consistent and only the stream's own size check
  // can refuse it.
  std::vector<uint8_t> cut(stream3.begin(), stream3.end() - 1);  // shorter than it claims
  struct Case {
    const char *Name;
    std::vector<uint8_t> Bytes;
  };
  // For the 29-byte stream, the offset past the end is 24 + 30 = 54 in a 53-byte section. The one
  // inside the header is 28 - 4 = 24, where the offset field itself sits.
  const Case cases[] = {
      {"other GUID", Section(stream3, false, other)},
      {"data offset past the end",
       Section(stream3, false, gCustomDecompressSectionGuid, static_cast<int>(stream3.size()) + 1)},
      {"data offset inside the header", Section(stream3, true, gCustomDecompressSectionGuid, -4)},
      {"stream shorter than its header", Section(cut, false)},
  };
  for (const Case &c : cases) {
    uint32_t outputSize = 0, scratchSize = 0, authentication = 0;
    uint16_t attributes = 0;
    EXPECT_EQ(getInfo_(c.Bytes.data(), &outputSize, &scratchSize, &attributes), EFI_INVALID_PARAMETER) << c.Name;
    std::vector<uint8_t> output(16), scratch(DECODER_SCRATCH_SIZE);
    void *outputBuffer = output.data();
    EXPECT_EQ(decode_(c.Bytes.data(), &outputBuffer, scratch.data(), &authentication), EFI_INVALID_PARAMETER) << c.Name;
  }
  uint32_t outputSize = 0, scratchSize = 0;
  uint16_t attributes = 0;
  EXPECT_EQ(getInfo_(nullptr, &outputSize, &scratchSize, &attributes), EFI_INVALID_PARAMETER);
}

// A section smaller than its own header, in a buffer that ends at a guard page right after the
// larger of its stated size and its size fields: both handlers refuse it without reading on.
TEST_F(CustomSectionTest, SectionsShorterThanTheirHeaderAreRefusedBeforeReadingPastTheirSize) {
  struct Case {
    bool Extended;
    uint32_t Size;
  };
  // The sizes stop at different fields: 20 short and 24 extended hold the whole GUID but not the
  // data offset, while 23 and 27 are one byte less than a full header.
  const Case cases[] = {{false, 0},  {false, 3}, {false, 4}, {false, 8}, {false, 20},
                        {false, 23}, {true, 0},  {true, 8},  {true, 24}, {true, 27}};
  for (const Case &c : cases) {
    // The size fields must be readable before any size can be checked. A short section of size 0
    // therefore gets 3 bytes, and even reading the type byte at offset 3 would hit the guard page.
    const size_t sizeFieldsEnd = c.Extended ? 8 : 3;
    orvik::emu::GuardedBuffer buffer(std::max<size_t>(c.Size, sizeFieldsEnd));
    uint8_t *s = buffer.data();
    const uint32_t sizeField = c.Extended ? SECTION_SIZE_EXTENDED : c.Size;
    s[0] = static_cast<uint8_t>(sizeField);
    s[1] = static_cast<uint8_t>(sizeField >> 8);
    s[2] = static_cast<uint8_t>(sizeField >> 16);
    if (c.Extended) {
      std::memcpy(s + 4, &c.Size, 4);
    }
    const std::string name = std::string(c.Extended ? "extended, " : "") + std::to_string(c.Size);
    uint32_t outputSize = 0, scratchSize = 0, authentication = 0;
    uint16_t attributes = 0;
    EXPECT_EQ(getInfo_(s, &outputSize, &scratchSize, &attributes), EFI_INVALID_PARAMETER) << name;
    std::vector<uint8_t> output(16), scratch(DECODER_SCRATCH_SIZE);
    void *outputBuffer = output.data();
    EXPECT_EQ(decode_(s, &outputBuffer, scratch.data(), &authentication), EFI_INVALID_PARAMETER) << name;
  }
}

TEST_F(CustomSectionTest, RegistryGrowsAndKeepsItsTablesWhenGrowingFails) {
  auto guidNumber = [](uint32_t n) {
    return EFI_GUID{n, 0x5EC7, 0x4A11, {0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(n)}};
  };
  // Fifteen more entries join the one from start-up and fill the capacity of 16 exactly, so the
  // next registration has to grow the tables.
  for (uint32_t n = 1; n < 16; n++) {
    EFI_GUID g = guidNumber(n);
    ASSERT_EQ(RegisterSectionExtractionHandlers(&g, CustomSectionGetInfo, CustomSectionDecode), EFI_SUCCESS);
  }
  ASSERT_EQ(SectionHandlerCount(), 16u);
  // The next one needs larger tables; refuse the second of the three blocks.
  booted_->Pool().FailAllocationNumber(booted_->Pool().AllocationCalls() + 2);
  EFI_GUID g = guidNumber(16);
  // Equal live bytes after the failure show that the block allocated before the refused one was
  // released again.
  size_t liveBefore = booted_->Pool().LiveBytes();
  EXPECT_EQ(RegisterSectionExtractionHandlers(&g, CustomSectionGetInfo, CustomSectionDecode), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(booted_->Pool().LiveBytes(), liveBefore);
  EXPECT_TRUE(FindSectionExtractionHandlers(&gCustomDecompressSectionGuid, &getInfo_, &decode_));
  EXPECT_EQ(SectionHandlerCapacity(), 16u);
  // Then it grows by 16, with every entry kept, and a repeated GUID replaces its handlers.
  booted_->Pool().ClearFaultInjection();
  // Retries the GUID that was just refused. A count of 17 afterwards shows that the failed attempt
  // left no entry behind.
  ASSERT_EQ(RegisterSectionExtractionHandlers(&g, CustomSectionGetInfo, CustomSectionDecode), EFI_SUCCESS);
  EXPECT_EQ(SectionHandlerCapacity(), 32u);
  EXPECT_EQ(SectionHandlerCount(), 17u);
  // Entries 1 to 15 were added before the growth and 16 after it, so this covers both moved and
  // new entries, in the registry and in the configuration tables.
  for (uint32_t n = 1; n <= 16; n++) {
    EFI_GUID each = guidNumber(n);
    EXPECT_TRUE(FindSectionExtractionHandlers(&each, &getInfo_, &decode_)) << n;
    EXPECT_NE(booted_->SystemConfigurationTables().Find(each), nullptr) << n;
  }
  EXPECT_EQ(RegisterSectionExtractionHandlers(&g, CustomSectionGetInfo, CustomSectionDecode), EFI_SUCCESS);
  EXPECT_EQ(SectionHandlerCount(), 17u);
}
