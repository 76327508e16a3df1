// Every place the driver looks a GUID up matches all sixteen bytes: a name that differs from
// the wanted one in a single byte, the last one included, is not taken for it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "driver/base/Guids.h"
#include "driver/codec/CustomSection.h"
#include "driver/persistence/SmmRuntimeServices.h"
#include "driver/platform/FirmwareServices.h"
#include "driver/platform/HobList.h"
#include "driver/platform/SmmServices.h"
#include "driver/platform/SystemTable.h"
#include "driver/topology/HostInfo.h"
#include "tests/support/BootedPlatform.h"

namespace {

// One GUID-extension HOB named Name, then the end of the list.
std::vector<uint8_t> HobList(const EFI_GUID &name) {
  // Two records back to back: 24 bytes for the GUID HOB, which are an 8-byte header and the
  // 16-byte name with no data after it, then 8 bytes for the end marker. The zero fill covers the
  // header's reserved bytes.
  std::vector<uint8_t> bytes(24 + 8, 0);
  uint16_t type = EFI_HOB_TYPE_GUID_EXTENSION, length = 24;
  std::memcpy(&bytes[0], &type, 2);
  std::memcpy(&bytes[2], &length, 2);
  std::memcpy(&bytes[8], &name, 16);
  type = EFI_HOB_TYPE_END_OF_HOB_LIST;
  length = 8;
  std::memcpy(&bytes[24], &type, 2);
  std::memcpy(&bytes[26], &length, 2);
  return bytes;
}

// A GUID-defined section named Name around an empty coded stream.
std::vector<uint8_t> Section(const EFI_GUID &name) {
  std::vector<uint8_t> bytes(GUID_SECTION_HEADER_SIZE + 8, 0);
  // The size field takes three bytes, low byte first. Writing the low one alone is enough while
  // the whole section stays below 256 bytes.
  bytes[0] = static_cast<uint8_t>(bytes.size());
  bytes[3] = 0x02;
  std::memcpy(&bytes[4], &name, 16);
  // The coded stream starts right behind the header, so the eight zero bytes at the end are all of
  // its data.
  uint16_t dataOffset = GUID_SECTION_HEADER_SIZE;
  std::memcpy(&bytes[20], &dataOffset, 2);
  return bytes;
}

// One row per lookup. The finds callback sets up the lookup's input under the name it is given and
// tells whether the lookup accepted it; where labels a failure.
struct Lookup {
  const char *where;
  const EFI_GUID *wanted;
  std::function<bool(const EFI_GUID &)> finds;
};

TEST(GuidMatch, ANameOneByteAwayIsNotFoundAnywhere) {
  auto booted = orvik::test::BootPlatform();  // registers the section handlers
  ASSERT_EQ(booted.status, EFI_SUCCESS);

  const Lookup lookups[] = {
      {"GUID HOB in the HOB walk", &gRasHostInfoHobGuid,
       [](const EFI_GUID &name) {
         auto list = HobList(name);
         return GetFirstGuidHob(&gRasHostInfoHobGuid, list.data(), list.data() + list.size()) != nullptr;
       }},
      {"HOB list in the system configuration table", &gEfiHobListGuid,
       [](const EFI_GUID &name) {
         EFI_CONFIGURATION_TABLE entry{name, reinterpret_cast<VOID *>(0x1000)};
         EFI_SYSTEM_TABLE system{};
         system.NumberOfTableEntries = 1;
         system.ConfigurationTable = &entry;
         VOID *list = nullptr;
         return LocateHobList(&system, &list) == EFI_SUCCESS;
       }},
      {"runtime services in the SMM configuration table", &gSmmRuntimeServicesTableGuid,
       [](const EFI_GUID &name) {
         EFI_RUNTIME_SERVICES services{};
         EFI_CONFIGURATION_TABLE entry{name, &services};
         EFI_SMM_SYSTEM_TABLE2 smst{};
         smst.NumberOfTableEntries = 1;
         smst.SmmConfigurationTable = &entry;
         // Both globals are put back before returning, because services and smst live on this
         // stack frame and would leave dangling pointers behind.
         EFI_SMM_SYSTEM_TABLE2 *savedSmst = gSmst;
         EFI_RUNTIME_SERVICES *savedServices = mSmmRuntimeServices;
         gSmst = &smst;
         // Cleared so that a pointer set during the boot is not there when the lookup starts.
         mSmmRuntimeServices = nullptr;
         bool found = LocateSmmRuntimeServices() == EFI_SUCCESS;
         gSmst = savedSmst;
         mSmmRuntimeServices = savedServices;
         return found;
       }},
      {"section header", &gCustomDecompressSectionGuid,
       [](const EFI_GUID &name) {
         auto section = Section(name);
         UINT32 output = 0, scratch = 0;
         UINT16 attributes = 0;
         return CustomSectionGetInfo(section.data(), &output, &scratch, &attributes) == EFI_SUCCESS;
       }},
      {"section handler registry", &gCustomDecompressSectionGuid,
       [](const EFI_GUID &name) {
         // Here the query carries the changed name, while the registered one stays as the boot
         // left it.
         SECTION_GET_INFO_HANDLER getInfo = nullptr;
         SECTION_DECODE_HANDLER decode = nullptr;
         return FindSectionExtractionHandlers(&name, &getInfo, &decode) == TRUE;
       }},
  };
  for (const Lookup &lookup : lookups) {
    // The exact name must be found first; a lookup that finds nothing would otherwise pass all the
    // checks below.
    EXPECT_TRUE(lookup.finds(*lookup.wanted)) << lookup.where;
    // The first byte of each GUID field, at offsets 0, 4, 6 and 8, and then the last byte of all.
    for (size_t byte : {size_t{0}, size_t{4}, size_t{6}, size_t{8}, size_t{15}}) {
      EFI_GUID other = *lookup.wanted;
      reinterpret_cast<uint8_t *>(&other)[byte] ^= 0x01;
      EXPECT_FALSE(lookup.finds(other)) << lookup.where << ", byte " << byte;
    }
  }
}

}  // namespace
